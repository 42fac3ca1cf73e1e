#pragma once
// What the JSON and TOML patchers share: key paths, the three kinds of change a
// patch carries, the rules that tie them together, and the one error type.
//
//   KeyPath                       names from the document root; display() is "<root>" or "a.b"
//   KeyPath::child(name)          a new path one level deeper
//   PruneRule                     delete every key of `container` whose name `matches`
//   Assignment<Value>             one `set` entry: a path (at least one name) and its value
//   json_edit::JsonPatch          prune / remove / set with JSON values; apply() in patch/json_members.hpp
//   toml_edit::TomlPatch          the same lists for TOML files; values are JSON values that the
//                                 TOML patcher converts (object → table); apply() in patch/toml_keys.hpp
//   set_paths(patch)              the full paths of every `set` entry
//   apply_rules(patch, editor)    the shared procedure: prune, then remove, then set
//   LiveWriteError                Parse / NotContainer / Io, each with the file path; display()
//   decode_live_text(path, live)  the bytes as UTF-8 text, or Parse "不是 UTF-8 文本"
//   require_key_path(path)        aborts on a path with no names (a programming error)

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/json.hpp"

namespace zenvra::patch {

namespace fs = std::filesystem;

// The value type assigned by both patches.
using JsonValue = json::Value;

class KeyPath {
 public:
  KeyPath() = default;
  KeyPath(std::initializer_list<std::string> names) : names_(names) {}
  explicit KeyPath(std::vector<std::string> names) : names_(std::move(names)) {}

  [[nodiscard]] const std::vector<std::string>& names() const { return names_; }
  [[nodiscard]] bool is_root() const { return names_.empty(); }
  [[nodiscard]] std::size_t size() const { return names_.size(); }

  [[nodiscard]] KeyPath child(std::string_view name) const;
  // All names but the last; requires a path with at least one name.
  [[nodiscard]] KeyPath parent() const;
  // The last name; requires a path with at least one name.
  [[nodiscard]] const std::string& last() const;
  // The first `count` names.
  [[nodiscard]] KeyPath prefix(std::size_t count) const;

  // "<root>" for the empty path, otherwise the names joined with "." (no quoting).
  [[nodiscard]] std::string display() const;

  friend auto operator<=>(const KeyPath&, const KeyPath&) = default;
  friend bool operator==(const KeyPath&, const KeyPath&) = default;

 private:
  std::vector<std::string> names_;
};

struct PruneRule {
  KeyPath container;                              // may be the root
  std::function<bool(std::string_view)> matches;  // sees the key name only, never the value
};

template <class Value>
struct Assignment {
  KeyPath path;  // at least one name
  Value value;
};

// The fixed texts for NotContainer's `expected`.
inline constexpr std::string_view kExpectedObject = "对象";
inline constexpr std::string_view kExpectedTable = "表";

class LiveWriteError {
 public:
  struct Parse {
    fs::path path;
    std::size_t line = 1;    // 1-based
    std::size_t column = 1;  // 1-based, in characters
    std::string message;
  };
  struct NotContainer {
    fs::path path;
    KeyPath key;
    std::string expected;  // kExpectedObject or kExpectedTable
  };
  struct Io {
    fs::path path;
    std::string error;
  };
  using Detail = std::variant<Parse, NotContainer, Io>;

  LiveWriteError(Parse detail) : detail_(std::move(detail)) {}
  LiveWriteError(NotContainer detail) : detail_(std::move(detail)) {}
  LiveWriteError(Io detail) : detail_(std::move(detail)) {}

  [[nodiscard]] const Detail& detail() const { return detail_; }
  [[nodiscard]] const fs::path& path() const;
  // The ready-to-show message.
  [[nodiscard]] std::string display() const;

  friend bool operator==(const LiveWriteError& a, const LiveWriteError& b) { return a.display() == b.display(); }

 private:
  Detail detail_;
};

// The complete new file content, or why there is none.
using LiveResult = std::expected<std::string, LiveWriteError>;

// `live` is the file's current bytes; absent when the file does not exist.
using LiveBytes = std::optional<std::string_view>;

namespace json_edit {

// Strict JSON refuses comments and trailing commas; VS Code's settings allow both.
enum class JsonSyntax { Strict, WithComments };

struct JsonPatch {
  std::vector<PruneRule> prune{};
  std::vector<KeyPath> remove{};
  std::vector<Assignment<JsonValue>> set{};
  JsonSyntax syntax = JsonSyntax::Strict;
  // The indentation unit of new lines in a file that shows none of its own.
  std::string default_indent = "  ";

  // Defined by the JSON patcher (patch/json_members.hpp).
  [[nodiscard]] LiveResult apply(const fs::path& path, LiveBytes live) const;
};

}  // namespace json_edit

namespace toml_edit {

struct TomlPatch {
  std::vector<PruneRule> prune{};
  std::vector<KeyPath> remove{};
  // JSON values, converted by the TOML patcher: strings, booleans, numbers and
  // arrays as values, objects as tables (inline tables below an inline table).
  std::vector<Assignment<JsonValue>> set{};

  // Defined by the TOML patcher (patch/toml_keys.hpp).
  [[nodiscard]] LiveResult apply(const fs::path& path, LiveBytes live) const;
};

}  // namespace toml_edit

[[nodiscard]] std::expected<std::string, LiveWriteError> decode_live_text(const fs::path& path, std::string_view live);

// A `remove` or `set` path always names a key: adapters build them from constants.
// An empty one is a bug in the caller, so this stops the program (in every build type)
// with "patch paths must name a key, not the document root".
void require_key_path(const KeyPath& path);

template <class Patch>
[[nodiscard]] std::set<KeyPath> set_paths(const Patch& patch) {
  std::set<KeyPath> paths;
  for (const auto& entry : patch.set) paths.insert(entry.path);
  return paths;
}

// The shared procedure over one parsed document. The first error stops it; the
// document may then be partly changed and must be thrown away.
//
// The editor gives the driver the document's containers (objects or tables):
//   using Handle = ...;                          a cheap reference to one container
//   find(path)   → expected<optional<Handle>, LiveWriteError>
//                  walks without creating; nullopt when a key on the way is missing;
//                  NotContainer naming the first value on the way (or at `path`) that is no container
//   open(path)   → expected<Handle, LiveWriteError>
//                  walks creating every missing key as an empty container appended to its parent
//   keys(handle) → vector<string>, the key names in document order
//   erase(handle, names)         deletes those of `names` (a vector<string>) that are present,
//                                in one pass; the other keys keep their order
//   assign(handle, name, value)  replaces the value where it stands, or appends the key
//   (erase and assign give expected<void, LiveWriteError>: writing the new text may fail)
template <class Patch, class Editor>
[[nodiscard]] std::expected<void, LiveWriteError> apply_rules(const Patch& patch, Editor& editor) {
  for (const auto& entry : patch.remove) require_key_path(entry);
  for (const auto& entry : patch.set) require_key_path(entry.path);
  const std::set<KeyPath> assigned = set_paths(patch);

  for (const PruneRule& rule : patch.prune) {
    auto container = editor.find(rule.container);
    if (!container) return std::unexpected(std::move(container.error()));
    if (!container->has_value()) continue;
    std::vector<std::string> doomed;
    for (std::string& name : editor.keys(**container)) {
      if (rule.matches(name) && !assigned.contains(rule.container.child(name))) doomed.push_back(std::move(name));
    }
    if (doomed.empty()) continue;
    if (auto erased = editor.erase(**container, doomed); !erased) return erased;
  }

  for (const KeyPath& path : patch.remove) {
    if (assigned.contains(path)) continue;
    auto parent = editor.find(path.parent());
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (!parent->has_value()) continue;
    if (auto erased = editor.erase(**parent, std::vector<std::string>{path.last()}); !erased) return erased;
  }

  for (const auto& entry : patch.set) {
    auto parent = editor.open(entry.path.parent());
    if (!parent) return std::unexpected(std::move(parent.error()));
    if (auto assigned = editor.assign(*parent, entry.path.last(), entry.value); !assigned) return assigned;
  }
  return {};
}

}  // namespace zenvra::patch
