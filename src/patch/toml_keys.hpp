#pragma once
// The TOML patcher: changes the keys a patch names in a TOML file and keeps every other byte of its text.
//
//   Document                          the editable document (platform/toml.hpp)
//   parse(path, live)                 live bytes, or none for a missing file (an empty document), as a document;
//                                     Parse with the reader's line, column and short message, or "不是 UTF-8 文本"
//   apply_to(patch, path, document)   the patch applied in place; a value or an array of tables on a path is
//                                     NotContainer "表"; after an error the document must be thrown away
//   to_item(value)                    an assigned JSON value as a TOML item: an object becomes a standard table
//                                     (objects in it sub-tables), arrays and scalars become values; none for null
//   TomlPatch::apply(path, live)      (declared in patch/patch.hpp) parse, apply_to, print
//
// Assignment keeps what the file had around a replaced key: its key text and decoration always; a replaced
// value's decoration (the comment after it); a replaced table's decoration, header line break and place among
// the headers. New lines and headers take the line break the file already uses.

#include <expected>

#include "patch/patch.hpp"
#include "platform/toml.hpp"

namespace zenvra::patch::toml_edit {

using Document = toml::Document;

[[nodiscard]] std::expected<Document, LiveWriteError> parse(const fs::path& path, LiveBytes live);

[[nodiscard]] std::expected<void, LiveWriteError> apply_to(const TomlPatch& patch, const fs::path& path,
                                                           Document& document);

// TOML has no null: a null member of an object or array is left out, and assigning null removes the key.
[[nodiscard]] std::optional<toml::Item> to_item(const JsonValue& value);

}  // namespace zenvra::patch::toml_edit
