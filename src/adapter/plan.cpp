// The steps every rule set takes the same way.

#include "adapter/plan.hpp"

#include "platform/text.hpp"

namespace zenvra::adapter {

Result<std::string> patched_text(std::string bytes) {
  if (!text::is_valid_utf8(bytes)) return fail(std::string(kEncodingError));
  return bytes;
}

}  // namespace zenvra::adapter
