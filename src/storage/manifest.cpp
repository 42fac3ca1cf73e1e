// Backup manifests: the compact JSON format, the fingerprint, and the validating loader.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "platform/sha256.hpp"
#include "storage.hpp"

namespace zenvra::storage {
namespace {

constexpr std::string_view kDamaged = "备份文件损坏，未修改任何配置。";
constexpr std::string_view kMismatch = "备份文件与当前工具不匹配，未修改任何配置。";
constexpr std::string_view kDuplicate = "备份包含重复文件，未修改任何配置。";
constexpr std::string_view kDirectoryChanged = "客户端配置目录已改变，自动恢复已停止。请切回原目录后恢复。";
constexpr std::size_t kMaxEntries = 4;

// The DOM reader keeps the last of two equal keys; a manifest must not have any,
// so a first pass over the events looks for them.
class DuplicateKeyFinder {
 public:
  bool null() { return true; }
  bool boolean(bool) { return true; }
  bool number_integer(json::Value::number_integer_t) { return true; }
  bool number_unsigned(json::Value::number_unsigned_t) { return true; }
  bool number_float(json::Value::number_float_t, const json::Value::string_t&) { return true; }
  bool string(json::Value::string_t&) { return true; }
  bool binary(json::Value::binary_t&) { return true; }
  bool start_object(std::size_t) {
    keys_.emplace_back();
    return true;
  }
  bool key(json::Value::string_t& name) {
    if (!keys_.back().insert(name).second) duplicate_ = true;
    return !duplicate_;
  }
  bool end_object() {
    keys_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return true; }
  bool end_array() { return true; }
  template <class Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

  [[nodiscard]] bool found() const { return duplicate_; }

 private:
  std::vector<std::set<std::string>> keys_;
  bool duplicate_ = false;
};

bool has_duplicate_key(const std::string& text) {
  DuplicateKeyFinder finder;
  try {
    (void)json::Value::sax_parse(text, &finder);
  } catch (const std::exception&) {
    return false;  // syntax errors are the DOM reader's to report
  }
  return finder.found();
}

const json::Value* member(const json::Value& object, std::string_view key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

std::optional<std::string> required_string(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// A missing key and null both read as "nothing"; any other non-string is an error.
std::optional<Contents> optional_string(const json::Value& object, std::string_view key) {
  const json::Value* value = member(object, key);
  if (value == nullptr || value->is_null()) return Contents{};
  if (!value->is_string()) return std::nullopt;
  return Contents{value->get<std::string>()};
}

std::optional<Entry> parse_entry(const json::Value& value) {
  if (!value.is_object()) return std::nullopt;
  const auto kind_name = required_string(value, "kind");
  const auto kind = kind_name ? parse_file_kind(*kind_name) : std::nullopt;
  const auto path = required_string(value, "path");
  const auto before = optional_string(value, "before");
  const auto after_hash = required_string(value, "after_hash");
  if (!kind || !path || !before || !after_hash) return std::nullopt;
  return Entry{*kind, fs::path(*path), *before, *after_hash};
}

std::optional<Backup> parse_backup(const json::Value& document) {
  if (!document.is_object()) return std::nullopt;
  const json::Value* version = member(document, "version");
  if (version == nullptr || !version->is_number_unsigned() || version->get<std::uint64_t>() > 255) {
    return std::nullopt;
  }
  const auto client_name_text = required_string(document, "client");
  const auto client = client_name_text ? parse_client(*client_name_text) : std::nullopt;
  if (!client) return std::nullopt;
  std::optional<std::uint64_t> created_at;
  if (const json::Value* created = member(document, "createdAt"); created != nullptr && !created->is_null()) {
    if (!created->is_number_unsigned()) return std::nullopt;
    created_at = created->get<std::uint64_t>();
  }
  const json::Value* entries = member(document, "entries");
  if (entries == nullptr || !entries->is_array()) return std::nullopt;
  Backup backup{static_cast<std::uint8_t>(version->get<std::uint64_t>()), *client, created_at, {}};
  for (const json::Value& item : *entries) {
    auto entry = parse_entry(item);
    if (!entry) return std::nullopt;
    backup.entries.push_back(std::move(*entry));
  }
  return backup;
}

// Each kind once, at its place; a kind every editor keeps once per editor settings file, at one
// of those.
bool at_known_place(const Paths& paths, const Entry& entry) {
  const std::span<const Editor> editors = file_of(entry.kind).editors;
  if (editors.empty()) return same_location(entry.path, paths.target(entry.kind));
  return paths.editor_settings_at(editors, entry.path).has_value();
}

std::size_t max_entries(Client client) {
  return editors_of(client).empty() ? kMaxEntries : kMaxEntries + kMaxEditorSettings;
}

}  // namespace

bool same_file(const Entry& left, const Entry& right) {
  return left.kind == right.kind && same_location(left.path, right.path);
}

std::string content_hash(std::string_view bytes) { return sha256::hex_digest(bytes); }

json::Value Entry::to_json() const {
  json::Value object = json::Value::object();
  object["kind"] = std::string(file_kind_name(kind));
  object["path"] = path.native();
  object["before"] = before ? json::Value(*before) : json::Value(nullptr);
  object["after_hash"] = after_hash;
  return object;
}

json::Value Backup::to_json() const {
  json::Value object = json::Value::object();
  object["version"] = version;
  object["client"] = std::string(client_name(client));
  object["createdAt"] = created_at ? json::Value(*created_at) : json::Value(nullptr);
  json::Value list = json::Value::array();
  for (const Entry& entry : entries) list.push_back(entry.to_json());
  object["entries"] = std::move(list);
  return object;
}

std::optional<std::string> manifest_text(const Backup& backup) {
  auto text = json::write_compact(backup.to_json());
  if (!text) return std::nullopt;
  return std::move(*text);
}

Result<LoadedManifest> load_manifest(const Paths& paths, Client requested, const fs::path& path) {
  const Client client = storage_client(requested);
  TRY_ASSIGN(Contents read, read_optional(path));
  if (!read) return fail("没有可恢复的配置备份。");
  std::string text = std::move(*read);

  const auto document = json::parse(text);
  if (!document || has_duplicate_key(text)) return fail(std::string(kDamaged));
  auto backup = parse_backup(*document);
  if (!backup) return fail(std::string(kDamaged));

  if (backup->version != 1 || backup->client != client) return fail(std::string(kMismatch));
  if (backup->entries.empty() || backup->entries.size() > max_entries(client)) return fail(std::string(kMismatch));
  for (const Entry& entry : backup->entries) {
    if (!kind_belongs_to(client, entry.kind)) return fail(std::string(kMismatch));
  }
  const auto& entries = backup->entries;
  for (auto entry = entries.begin(); entry != entries.end(); ++entry) {
    const auto repeats = [&](const Entry& earlier) { return same_file(earlier, *entry); };
    if (std::any_of(entries.begin(), entry, repeats)) return fail(std::string(kDuplicate));
    if (!at_known_place(paths, *entry)) return fail(std::string(kDirectoryChanged));
  }
  return LoadedManifest{std::move(text), std::move(*backup)};
}

}  // namespace zenvra::storage
