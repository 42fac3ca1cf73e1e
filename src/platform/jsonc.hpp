#pragma once
// JSON with comments: line and block comments and one trailing comma per object
// or array are allowed; nothing else is relaxed (names are double-quoted strings,
// commas between members are required, numbers and strings are strict JSON).
// A leading byte-order mark is skipped.
//
//   Scanner / Token                 one token at a time, comments and line breaks included
//   string_value(token)             the text a String token stands for (quotes and escapes undone)
//   read(text)                      the document as a json::Value (a repeated name keeps its first
//                                   place and its last value); nesting bounded by json::kMaxDepth
//   Tree::parse(text)               the syntax tree with every node's byte range
//   Tree::count_root_properties(n)  how many root properties have the decoded name n
//   Edit / apply_edits(text, edits) the text with byte ranges replaced; every other byte stays

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.hpp"
#include "platform/result.hpp"

namespace zenvra::jsonc {

enum class TokenKind {
  OpenBrace,
  CloseBrace,
  OpenBracket,
  CloseBracket,
  Colon,
  Comma,
  String,
  Number,
  True,
  False,
  Null,
  LineComment,
  BlockComment,
  LineBreak,
  Whitespace,
  ByteOrderMark,
  Invalid,  // see Token::problem
  End,
};

struct Token {
  TokenKind kind;
  std::size_t offset;
  std::size_t length;
  std::string_view problem;  // why an Invalid token is invalid
};

class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}
  [[nodiscard]] Token next();

 private:
  Token string_token(std::size_t start);
  Token number_token(std::size_t start);
  Token comment_token(std::size_t start);
  Token word_token(std::size_t start);

  std::string_view text_;
  std::size_t at_ = 0;
};

// `token` must be the text of a String token, quotes included.
[[nodiscard]] std::string string_value(std::string_view token);

using ParseError = text::ParseError;

[[nodiscard]] std::expected<json::Value, ParseError> read(std::string_view text);

struct Node {
  enum class Kind { Object, Array, Property, String, Number, Boolean, Null };
  Kind kind;
  std::size_t offset;
  std::size_t length;
  std::string name;            // a Property's decoded name
  std::vector<Node> children;  // Object: properties; Array: elements; Property: name, then value
};

struct Edit {
  std::size_t offset;
  std::size_t length;
  std::string text;
  friend bool operator==(const Edit&, const Edit&) = default;
};

class Tree {
 public:
  [[nodiscard]] static std::expected<Tree, ParseError> parse(std::string_view text);

  [[nodiscard]] const Node& root() const { return root_; }
  [[nodiscard]] std::string_view text() const { return text_; }
  [[nodiscard]] std::size_t count_root_properties(std::string_view name) const;

 private:
  Tree(std::string text, Node root) : text_(std::move(text)), root_(std::move(root)) {}

  std::string text_;
  Node root_;
};

// `edits` are ordered by offset and do not overlap.
[[nodiscard]] std::string apply_edits(std::string_view text, const std::vector<Edit>& edits);

}  // namespace zenvra::jsonc
