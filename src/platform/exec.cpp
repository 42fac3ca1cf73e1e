/*
 * Locates or replaces the running program, turning a failed system call into its message text.
 */
#include "platform/exec.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zenvra::process {

Result<std::filesystem::path> own_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(error.message());
  return path;
}

std::string replace_process(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // execv wants non-const pointers but leaves the strings unchanged; they still belong to
  // `arguments`.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  ::execv(program.c_str(), argv.data());
  // Reached only when execv failed, so errno still holds its error.
  return std::strerror(errno);
}

}  // namespace zenvra::process
