// Arbitrary bytes as a backup manifest on disk, loaded for every client: no crash; a refusal is a message
// the page can show; an accepted manifest holds only what the loader promises, and written back in the
// program's own format it loads again to the same backup.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "client.hpp"
#include "platform/json.hpp"
#include "storage.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = zenvra::json;
namespace storage = zenvra::storage;
using zenvra::Client;

void require(bool condition) {
  if (!condition) std::abort();
}

// Every input is written to the same file in a private directory, removed when the fuzzer exits.
class ManifestFile {
 public:
  ManifestFile() {
    std::string pattern = (scratch_directory() / "zenvra-manifest-fuzz-XXXXXX").native();
    require(mkdtemp(pattern.data()) != nullptr);
    directory_ = pattern;
    path_ = directory_ / "manifest.json";
  }
  ~ManifestFile() {
    std::error_code ignored;
    fs::remove_all(directory_, ignored);
  }
  ManifestFile(const ManifestFile&) = delete;
  ManifestFile& operator=(const ManifestFile&) = delete;

  // A new file each time: truncating a file and writing it again makes ext4 write it out to disk on close.
  const fs::path& write(std::string_view bytes) {
    std::error_code ignored;
    fs::remove(path_, ignored);
    std::ofstream out(path_, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.close();
    require(static_cast<bool>(out));
    return path_;
  }

 private:
  // Memory, when the machine offers it: on a disk every input would wait for the file system's journal.
  static fs::path scratch_directory() {
    std::error_code error;
    if (fs::is_directory("/dev/shm", error) && access("/dev/shm", W_OK) == 0) return "/dev/shm";
    return fs::temp_directory_path();
  }

  fs::path directory_;
  fs::path path_;
};

ManifestFile& manifest_file() {
  static ManifestFile file;
  return file;
}

// The home the manifests' recorded paths must lie in; the seed corpus records its paths under it too.
const storage::Paths& paths() {
  static const storage::Paths kPaths = storage::Paths::for_home("/home/fuzz");
  return kPaths;
}

void require_reloads_to_itself(const storage::Backup& backup, Client client) {
  const auto text = storage::manifest_text(backup);
  require(text.has_value());
  const auto again = storage::load_manifest(paths(), client, manifest_file().write(*text));
  require(again.has_value() && again->text == *text);
  require(storage::manifest_text(again->backup) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const Client client : {Client::Claude, Client::Codex, Client::ClaudeDesktop, Client::ClaudeVscode}) {
    const auto loaded = storage::load_manifest(paths(), client, manifest_file().write(bytes));
    if (!loaded) {
      require(!loaded.error().empty() && json::write_compact(json::Value(loaded.error())).has_value());
      continue;
    }
    const storage::Backup& backup = loaded->backup;
    require(loaded->text == bytes);
    require(backup.version == 1 && backup.client == client);
    const std::size_t most = zenvra::editors_of(client).empty() ? 4 : 4 + storage::kMaxEditorSettings;
    require(!backup.entries.empty() && backup.entries.size() <= most);
    for (auto entry = backup.entries.begin(); entry != backup.entries.end(); ++entry) {
      require(storage::kind_belongs_to(client, entry->kind));
      // Every file once, each where its kind is kept: a manifest never names any other file.
      const auto editors = zenvra::file_of(entry->kind).editors;
      require(editors.empty() ? storage::same_location(entry->path, paths().target(entry->kind))
                              : paths().editor_settings_at(editors, entry->path).has_value());
      for (auto earlier = backup.entries.begin(); earlier != entry; ++earlier) require(!storage::same_file(*earlier, *entry));
    }
    require_reloads_to_itself(backup, client);
  }
  return 0;
}
