#pragma once
// Errors are values: a result or a ready-to-show message.

#include <expected>
#include <string>

namespace zenvra {

template <class T>
using Result = std::expected<T, std::string>;

// For operations that either succeed with nothing to say or fail with a message.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace zenvra
