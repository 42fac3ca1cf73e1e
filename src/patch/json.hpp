#pragma once
// The JSON patcher: strict JSON in, the patch applied, the file's own style out.
//
//   JsonPatch::apply(path, live)       the new file content (declared with JsonPatch in patch.hpp):
//                                      read, edit, write; new bytes or a LiveWriteError
//   JsonStyle                          indentation unit, final newline, CRLF breaks, byte-order mark
//   JsonStyle::default_style()         two spaces, no final newline, "\n" breaks, no byte-order mark
//   detect_style(text)                 the style of a text (without its byte-order mark)
//   LiveDocument / read_live(...)      the live bytes as an object document and its style; its numbers are
//                                      raw numbers, so each one the patch leaves alone keeps its exact text
//   apply_to(patch, path, document)    the patch applied to a document (partly changed on error)
//   write_document(path, doc, style)   the document as bytes in that style

#include <string>
#include <string_view>

#include "patch/patch.hpp"

namespace zenvra::patch::json_edit {

struct JsonStyle {
  std::string indent = "  ";
  bool final_newline = false;
  bool crlf = false;
  bool bom = false;

  [[nodiscard]] static JsonStyle default_style() { return {}; }
  friend bool operator==(const JsonStyle&, const JsonStyle&) = default;
};

struct LiveDocument {
  JsonValue document;  // always an object
  JsonStyle style;
};

[[nodiscard]] JsonStyle detect_style(std::string_view text);
[[nodiscard]] std::expected<LiveDocument, LiveWriteError> read_live(const fs::path& path, LiveBytes live);
[[nodiscard]] std::expected<void, LiveWriteError> apply_to(const JsonPatch& patch, const fs::path& path,
                                                           JsonValue& document);
[[nodiscard]] LiveResult write_document(const fs::path& path, const JsonValue& document, const JsonStyle& style);

}  // namespace zenvra::patch::json_edit
