#pragma once
// The JSON patcher: edits the members a patch names inside a JSON file's text and keeps
// every other byte as it was.
//
//   JsonPatch::apply(path, live)  the new file content (declared with JsonPatch in patch.hpp):
//                                 the live text checked, then each rule turned into text edits
//                                 of the members it changes; new bytes or a LiveWriteError
//   JsonStyle                     the indentation unit and line break that new text takes
//   detect_style(text, unit)      the style of a text (without its byte-order mark); `unit`
//                                 when no line shows an indentation of its own
//
// How the text changes:
// - A value assigned over an existing one is compared member by member and element by
//   element: what is equal stays byte for byte, removed members go with their separator,
//   new members are appended, and only a value of another kind or scalar is rewritten.
// - A name that one object holds twice is followed into every occurrence when the patch
//   looks inside it, so every reader, whichever occurrence it takes, sees the same change.
//   A name the patch assigns keeps its first occurrence, with the new value, and loses the
//   others; a name the patch deletes loses all of them; other repeated names stay.
// - New members go after the last member of their object, on lines of their own, in the
//   file's indentation and line break; a file with no content yet is an empty object.
// - Strict files refuse comments and trailing commas with the JSON reader's own position and
//   message; files with comments keep every comment that is not inside a removed member.

#include <string>
#include <string_view>

#include "patch/patch.hpp"

namespace zenvra::patch::json_edit {

struct JsonStyle {
  std::string indent = "  ";
  bool crlf = false;

  friend bool operator==(const JsonStyle&, const JsonStyle&) = default;
};

[[nodiscard]] JsonStyle detect_style(std::string_view text, std::string_view default_indent = "  ");

}  // namespace zenvra::patch::json_edit
