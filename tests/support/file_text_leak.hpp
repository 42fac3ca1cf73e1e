#pragma once
// Messages about a file's syntax name a position and a kind of fault, never the file's own text (which may
// hold an API key).
//
//   file_text_in(message, file)   the first piece of `file` (four bytes or more) that `message` repeats; none

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zenvra::testing {

inline std::optional<std::string> file_text_in(std::string_view message, std::string_view file) {
  constexpr std::size_t kPiece = 4;
  for (std::size_t at = 0; at + kPiece <= file.size(); ++at) {
    if (message.find(file.substr(at, kPiece)) != std::string_view::npos) return std::string(file.substr(at, kPiece));
  }
  return std::nullopt;
}

}  // namespace zenvra::testing
