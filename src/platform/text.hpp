#pragma once
// Text helpers shared by every layer.
//
//   is_valid_utf8(bytes)   strict UTF-8 (no overlongs, no surrogates, at most U+10FFFF)
//   lossy_utf8(bytes)      invalid sequences replaced by U+FFFD
//   path_text(path)        a path as text for messages, lossy as above

#include <filesystem>
#include <string>
#include <string_view>

namespace zenvra::text {

[[nodiscard]] bool is_valid_utf8(std::string_view bytes);
[[nodiscard]] std::string lossy_utf8(std::string_view bytes);
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

}  // namespace zenvra::text
