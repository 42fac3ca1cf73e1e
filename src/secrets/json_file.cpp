// JSON and JSONC files: every edit replaces one token's extent (a string's content between its
// quotes, a number, a comment's text), found through the JSONC syntax tree and scanner, so the
// file's layout shows unchanged around the masks. Strict JSON is JSONC without comments.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/jsonc.hpp"
#include "secrets.hpp"
#include "secrets/files.hpp"

namespace zenvra::secrets {
namespace {

using jsonc::Edit;
using jsonc::Node;

// The entry shape of environment lists ({"name": "ANTHROPIC_AUTH_TOKEN", "value": "…"}): the name
// says what the neighbouring "value" holds.
constexpr std::string_view kEntryName = "name";
constexpr std::string_view kEntryValue = "value";

class Masker {
 public:
  Masker(std::string_view text, std::string_view key) : text_(text), key_(key) {}

  void mask_tree(const Node& root) { mask_ordinary(root); }

  void mask_comments() {
    jsonc::Scanner scanner(text_);
    for (jsonc::Token token = scanner.next(); token.kind != jsonc::TokenKind::End; token = scanner.next()) {
      if (token.kind != jsonc::TokenKind::LineComment && token.kind != jsonc::TokenKind::BlockComment) continue;
      const std::string_view comment = text_.substr(token.offset, token.length);
      std::string masked = mask_text(comment, key_);
      if (masked != comment) edits_.push_back(Edit{token.offset, token.length, std::move(masked)});
    }
  }

  [[nodiscard]] std::string result() {
    std::ranges::sort(edits_, {}, &Edit::offset);
    return jsonc::apply_edits(text_, edits_);
  }

 private:
  [[nodiscard]] std::string string_of(const Node& node) const {
    return jsonc::string_value(text_.substr(node.offset, node.length));
  }

  void replace_string(const Node& node, std::string text) {
    edits_.push_back(Edit{node.offset + 1, node.length - 2, std::move(text)});
  }

  // A value that is a secret as a whole: every string and number in it, names of members aside.
  void mask_secret(const Node& node) {
    switch (node.kind) {
      case Node::Kind::String: replace_string(node, mask(string_of(node))); break;
      case Node::Kind::Number: edits_.push_back(Edit{node.offset, node.length, std::string(kFixedMask)}); break;
      case Node::Kind::Object:
        for (const Node& property : node.children) {
          if (property.children.size() == 2) mask_secret(property.children[1]);
        }
        break;
      case Node::Kind::Array:
        for (const Node& element : node.children) mask_secret(element);
        break;
      case Node::Kind::Property:
      case Node::Kind::Boolean:
      case Node::Kind::Null: break;
    }
  }

  [[nodiscard]] bool names_a_secret_entry(const Node& object) const {
    return std::ranges::any_of(object.children, [&](const Node& property) {
      return property.name == kEntryName && property.children.size() == 2 &&
             property.children[1].kind == Node::Kind::String && is_secret_name(string_of(property.children[1]));
    });
  }

  void mask_string_if_revealing(const Node& node) {
    const std::string value = string_of(node);
    if (reveals_key(value, key_)) replace_string(node, mask(value));
  }

  void mask_ordinary(const Node& node) {
    switch (node.kind) {
      case Node::Kind::String: mask_string_if_revealing(node); break;
      case Node::Kind::Object: {
        const bool secret_entry = names_a_secret_entry(node);
        for (const Node& property : node.children) {
          if (property.children.size() != 2) continue;
          mask_string_if_revealing(property.children[0]);
          const bool secret = is_secret_name(property.name) || (secret_entry && property.name == kEntryValue);
          if (secret) {
            mask_secret(property.children[1]);
          } else {
            mask_ordinary(property.children[1]);
          }
        }
        break;
      }
      case Node::Kind::Array:
        for (const Node& element : node.children) mask_ordinary(element);
        break;
      case Node::Kind::Property:
      case Node::Kind::Number:
      case Node::Kind::Boolean:
      case Node::Kind::Null: break;
    }
  }

  std::string_view text_;
  std::string_view key_;
  std::vector<Edit> edits_;
};

}  // namespace

std::optional<std::string> masked_json(std::string_view text, std::string_view key) {
  const auto tree = jsonc::Tree::parse(text);
  if (!tree) return std::nullopt;
  Masker masker(tree->text(), key);
  masker.mask_tree(tree->root());
  masker.mask_comments();
  return masker.result();
}

}  // namespace zenvra::secrets
