#pragma once
// The syntax-aware halves of mask_file, one per syntax: the masked text, or nothing when the text
// does not parse (mask_file then falls back to mask_text).
//
//   masked_json(text, key)   JSON and JSONC, over the JSONC syntax tree and scanner
//   masked_toml(text, key)   TOML, over the lossless TOML document

#include <optional>
#include <string>
#include <string_view>

namespace zenvra::secrets {

[[nodiscard]] std::optional<std::string> masked_json(std::string_view text, std::string_view key);
[[nodiscard]] std::optional<std::string> masked_toml(std::string_view text, std::string_view key);

}  // namespace zenvra::secrets
