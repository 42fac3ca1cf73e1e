// A client file as it may be shown: masked over its syntax, or as free text when it has none that
// can be read. Either way nothing of a secret but its mask reaches the screen.

#include "secrets.hpp"
#include "secrets/files.hpp"

namespace zenvra::secrets {

std::string mask_file(std::string_view text, storage::FileFormat format, std::string_view key) {
  std::optional<std::string> masked;
  switch (format) {
    case storage::FileFormat::Json:
    case storage::FileFormat::Jsonc: masked = masked_json(text, key); break;
    case storage::FileFormat::Toml: masked = masked_toml(text, key); break;
  }
  return masked ? std::move(*masked) : mask_text(text, key);
}

}  // namespace zenvra::secrets
