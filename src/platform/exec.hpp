#pragma once
// Handing the process over to another program.
//
//   own_executable()              the running program's file, from /proc/self/exe
//   replace_process(program, a)   execv of exactly `program` (no search through PATH) with
//                                 argument vector `a`; returns only when that failed, with why

#include <filesystem>
#include <string>
#include <vector>

#include "platform/result.hpp"

namespace zenvra::process {

[[nodiscard]] Result<std::filesystem::path> own_executable();
[[nodiscard]] std::string replace_process(const std::filesystem::path& program,
                                          const std::vector<std::string>& arguments);

}  // namespace zenvra::process
