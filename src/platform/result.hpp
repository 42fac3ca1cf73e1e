#pragma once
// Errors are values: a result or a ready-to-show message.
//
//   Result<T>                      a T, or a message
//   Status                         nothing to say, or a message
//   fail(message)                  the failure half of either, ready to return
//   TRY(expression)                returns the failure of a Result or Status, else goes on
//   TRY_ASSIGN(declaration, expression)
//                                  declares a variable from a Result's value, or returns its failure

#include <expected>
#include <string>
#include <utility>

namespace zenvra {

template <class T>
using Result = std::expected<T, std::string>;

// For operations that either succeed with nothing to say or fail with a message.
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace zenvra

#define ZENVRA_TRY_JOIN_(left, right) left##right
#define ZENVRA_TRY_NAME_(line) ZENVRA_TRY_JOIN_(zenvra_try_result_, line)

// For a function whose own failure has the same error type as the expression's.
#define TRY(expression)                                                     \
  do {                                                                      \
    auto zenvra_try_result_ = (expression);                                 \
    if (!zenvra_try_result_) {                                              \
      return std::unexpected(std::move(zenvra_try_result_).error());        \
    }                                                                       \
  } while (false)

// Declares the variable in the enclosing block, so it is a statement of its own:
// never the single statement of an unbraced if or loop.
//   TRY_ASSIGN(Backup earlier, existing_backup(paths, key, now));
#define TRY_ASSIGN(declaration, expression)                                                \
  auto ZENVRA_TRY_NAME_(__LINE__) = (expression);                                          \
  if (!ZENVRA_TRY_NAME_(__LINE__)) {                                                       \
    return std::unexpected(std::move(ZENVRA_TRY_NAME_(__LINE__)).error());                 \
  }                                                                                        \
  declaration = std::move(*ZENVRA_TRY_NAME_(__LINE__))
