#pragma once
// SHA-256 of a byte string.
//
//   hex_digest(bytes)   the digest as 64 lower-case hexadecimal digits

#include <string>
#include <string_view>

namespace zenvra::sha256 {

[[nodiscard]] std::string hex_digest(std::string_view bytes);

}  // namespace zenvra::sha256
