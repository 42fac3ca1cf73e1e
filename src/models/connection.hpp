#pragma once
// What the user reads when a request to the relay got no answer, shared by the
// model list and the model check.
//
//   connection_failure_message(failure, url)  one message per way a connection fails, each
//                                             naming the address tried; nothing for a failure
//                                             after the status line, which each caller words
//                                             for what it was reading

#include <optional>
#include <string>
#include <string_view>

#include "platform/http.hpp"

namespace zenvra::models {

[[nodiscard]] std::optional<std::string> connection_failure_message(http::Failure failure, std::string_view url);

}  // namespace zenvra::models
