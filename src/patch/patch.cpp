/*
 * Builds and prints the key paths and errors both patchers share, and checks that a file's bytes
 * are UTF-8 text. Path operations copy names into a new path and leave the original as it was.
 * parent() and last() call require_key_path first, so a root path stops the program before an
 * empty vector is read. Bad file content comes back as a LiveWriteError value instead.
 */
#include "patch/patch.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/text.hpp"

namespace zenvra::patch {

namespace {

[[noreturn]] void programming_error(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

}  // namespace

KeyPath KeyPath::child(std::string_view name) const {
  std::vector<std::string> names = names_;
  names.emplace_back(name);
  return KeyPath(std::move(names));
}

KeyPath KeyPath::parent() const {
  require_key_path(*this);
  return prefix(names_.size() - 1);
}

const std::string& KeyPath::last() const {
  require_key_path(*this);
  return names_.back();
}

// A count beyond the length is clamped: prefix(5) of a.b is a.b, and prefix(0) is the root.
KeyPath KeyPath::prefix(std::size_t count) const {
  const auto end = names_.begin() + static_cast<std::ptrdiff_t>(std::min(count, names_.size()));
  return KeyPath(std::vector<std::string>(names_.begin(), end));
}

std::string KeyPath::display() const {
  if (names_.empty()) return "<root>";
  std::string text;
  for (const std::string& name : names_) {
    // Comparing addresses finds the first name even when it is empty, so an empty name followed by
    // b gives ".b".
    if (!text.empty() || &name != &names_.front()) text += '.';
    text += name;
  }
  return text;
}

const fs::path& LiveWriteError::path() const {
  // Each alternative has a path member, so one generic lambda serves them; the reference lives as
  // long as this error.
  return std::visit([](const auto& detail) -> const fs::path& { return detail.path; }, detail_);
}

std::string LiveWriteError::display() const {
  struct Writer {
    std::string operator()(const Parse& e) const {
      return "无法解析 " + text::path_text(e.path) + "（第 " + std::to_string(e.line) + " 行第 " +
             std::to_string(e.column) + " 列）: " + e.message;
    }
    std::string operator()(const NotContainer& e) const {
      return text::path_text(e.path) + " 里的 " + e.key.display() + " 不是" + e.expected +
             "，为避免覆盖你的配置，没有写入";
    }
    std::string operator()(const Io& e) const { return "IO 错误: " + text::path_text(e.path) + ": " + e.error; }
  };
  return std::visit(Writer{}, detail_);
}

std::expected<std::string, LiveWriteError> decode_live_text(const fs::path& path, std::string_view live) {
  if (const auto bad = text::first_invalid_utf8(live)) {
    const text::LineColumn at = text::line_column(live, *bad);
    return std::unexpected(LiveWriteError::Parse{path, at.line, at.column, "不是 UTF-8 文本"});
  }
  return std::string(live);
}

void require_key_path(const KeyPath& path) {
  if (path.is_root()) programming_error("patch paths must name a key, not the document root");
}

}  // namespace zenvra::patch
