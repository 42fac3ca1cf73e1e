// Builds the seed corpus of every fuzz target from the test fixtures, and from the conformance data when it
// is at hand:
//
//   zenvra_fuzz_seeds FIXTURES OUT [TESTDATA]
//
// writes OUT/<target>/<SHA-256 of the seed>. The fixtures stay where they are; the seeds are made from them
// at build time, so a new fixture becomes a new seed.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client.hpp"
#include "models.hpp"
#include "platform/json.hpp"
#include "storage.hpp"

namespace {

namespace fs = std::filesystem;
namespace json = zenvra::json;
namespace storage = zenvra::storage;
using zenvra::Client;

// Must match the home of the manifest target, or every seeded manifest is refused for its paths.
constexpr std::string_view kFuzzHome = "/home/fuzz";
constexpr std::uint64_t kSeedTime = 1760000000;

std::optional<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<fs::path> files_under(const fs::path& root, std::string_view extension) {
  std::vector<fs::path> found;
  std::error_code error;
  if (!fs::is_directory(root, error)) return found;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && (extension.empty() || entry.path().extension() == extension)) {
      found.push_back(entry.path());
    }
  }
  std::ranges::sort(found);
  return found;
}

std::vector<std::string> contents_of(const std::vector<fs::path>& paths) {
  std::vector<std::string> contents;
  for (const fs::path& path : paths) {
    if (auto bytes = read_bytes(path)) contents.push_back(std::move(*bytes));
  }
  return contents;
}

class Corpus {
 public:
  Corpus(fs::path out, std::string_view target) : directory_(std::move(out) / target) {
    fs::create_directories(directory_);
  }

  void add(std::string_view seed) {
    std::ofstream(directory_ / storage::content_hash(seed), std::ios::binary).write(seed.data(), static_cast<std::streamsize>(seed.size()));
  }

  void add_all(const std::vector<std::string>& seeds) {
    for (const std::string& seed : seeds) add(seed);
  }

 private:
  fs::path directory_;
};

// Every http and https address written in the fixtures.
std::vector<std::string> addresses_in(const std::vector<std::string>& texts) {
  std::vector<std::string> found;
  for (const std::string& text : texts) {
    for (std::size_t at = text.find("http"); at != std::string::npos; at = text.find("http", at + 1)) {
      const std::size_t end = text.find_first_of("\"' \t\r\n<>,", at);
      const std::string candidate = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
      if (candidate.starts_with("http://") || candidate.starts_with("https://")) found.push_back(candidate);
    }
  }
  return found;
}

// The inputs and bases of the URL Standard's test data.
std::vector<std::string> wpt_url_inputs(const fs::path& data) {
  std::vector<std::string> found;
  const auto text = read_bytes(data);
  if (!text) return found;
  const auto cases = json::parse(*text);
  if (!cases || !cases->is_array()) return found;
  for (const json::Value& each : *cases) {
    if (!each.is_object()) continue;
    for (const char* key : {"input", "base"}) {
      if (const auto member = each.find(key); member != each.end() && member->is_string()) {
        found.push_back(member->get<std::string>());
      }
    }
  }
  return found;
}

// Relay answers: the fixtures a discovery can read models from.
std::vector<std::string> listings_in(const std::vector<std::string>& json_fixtures) {
  std::vector<std::string> found;
  for (const std::string& text : json_fixtures) {
    const auto listing = zenvra::models::read_model_listing(text);
    if (!listing) continue;
    const auto ids = zenvra::models::catalog_models(*listing);
    if (ids && !ids->empty()) found.push_back(text);
  }
  return found;
}

// One manifest per client from the before and after trees of the end-to-end fixtures, as an import of
// that client into the fuzz home would have recorded it.
std::optional<std::string> manifest_from(const fs::path& e2e, Client client, std::optional<std::uint64_t> created_at) {
  const storage::Paths home = storage::Paths::for_home(fs::path(kFuzzHome));
  storage::Backup backup{1, client, created_at, {}};
  for (const storage::FileKind kind : storage::all_file_kinds()) {
    if (!storage::kind_belongs_to(client, kind)) continue;
    const fs::path target = home.target(kind);
    const fs::path relative = target.lexically_relative(home.home);
    const fs::path fixture = e2e / zenvra::client_name(client);
    const auto before = read_bytes(fixture / "before" / relative);
    const auto after = read_bytes(fixture / "after" / relative);
    if (!before && !after) continue;
    backup.entries.push_back(storage::Entry{kind, target, before, storage::content_hash(after.value_or(""))});
  }
  if (backup.entries.empty()) return std::nullopt;
  return storage::manifest_text(backup);
}

std::vector<std::string> manifests_from(const fs::path& e2e) {
  std::vector<std::string> found;
  for (const Client client : zenvra::all_clients()) {
    if (client != zenvra::storage_client(client)) continue;
    for (const auto created_at : {std::optional<std::uint64_t>(kSeedTime), std::optional<std::uint64_t>()}) {
      if (auto text = manifest_from(e2e, client, created_at)) found.push_back(std::move(*text));
    }
  }
  return found;
}

json::Value line(int id, std::string_view command, json::Value args) {
  json::Value request = json::Value::object();
  request["id"] = id;
  request["command"] = std::string(command);
  request["args"] = std::move(args);
  return request;
}

// Request lines of the --stdio front end for every command, with the clients, addresses and model ids of
// the fixtures.
std::vector<std::string> requests_from(const fs::path& e2e, const std::vector<std::string>& addresses,
                                       const std::vector<std::string>& listings) {
  std::vector<json::Value> lines = {line(1, "app_status", json::Value::object()),
                                    line(2, "restore_points", json::Value::object())};
  const std::string address = addresses.empty() ? "https://relay.example" : addresses.front();
  int id = 3;
  for (const Client client : zenvra::all_clients()) {
    if (!fs::is_directory(e2e / zenvra::client_name(client))) continue;
    json::Value input = {{"client", std::string(zenvra::client_name(client))}, {"apiKey", "sk-fuzz-seed"}, {"baseUrl", address}};
    lines.push_back(line(id++, "discover_models", {{"input", input}}));
    lines.push_back(line(id++, "restore_config",
                         {{"client", std::string(zenvra::client_name(client))},
                          {"reviewId", storage::content_hash(zenvra::client_name(client))},
                          {"overwriteModified", client == Client::Codex}}));
  }
  for (const std::string& text : listings) {
    const auto ids = zenvra::models::catalog_models(*zenvra::models::read_model_listing(text));
    json::Value selected = json::Value::array();
    for (std::size_t i = 0; i < ids->size() && i < 3; ++i) selected.push_back((*ids)[i]);
    json::Value input = {{"discoveryId", "19a2b3c4d5e6f708-1"}, {"selectedModels", selected}, {"defaultModel", ids->front()}};
    lines.push_back(line(id++, "import_config", {{"input", input}}));
  }
  std::vector<std::string> texts;
  for (const json::Value& each : lines) texts.push_back(json::dump_compact(each));
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: %s FIXTURES OUT [TESTDATA]\n", argv[0]);
    return 2;
  }
  const fs::path fixtures = argv[1];
  const fs::path out = argv[2];
  const fs::path testdata = argc == 4 ? fs::path(argv[3]) : fs::path();
  if (!fs::is_directory(fixtures)) {
    std::fprintf(stderr, "no fixtures at %s\n", argv[1]);
    return 1;
  }

  const std::vector<std::string> json_fixtures = contents_of(files_under(fixtures, ".json"));
  const std::vector<std::string> toml_fixtures = contents_of(files_under(fixtures, ".toml"));
  const std::vector<std::string> all_fixtures = contents_of(files_under(fixtures, ""));
  const std::vector<std::string> addresses = addresses_in(all_fixtures);
  const std::vector<std::string> listings = listings_in(json_fixtures);

  for (const char* target : {"json_patch_fuzz", "jsonc_fuzz"}) {
    Corpus corpus(out, target);
    corpus.add_all(json_fixtures);
    if (!testdata.empty()) corpus.add_all(contents_of(files_under(testdata / "json-test-suite", ".json")));
  }
  Corpus toml(out, "toml_fuzz");
  toml.add_all(toml_fixtures);
  if (!testdata.empty()) toml.add_all(contents_of(files_under(testdata / "toml-test", ".toml")));
  Corpus url(out, "url_fuzz");
  url.add_all(addresses);
  if (!testdata.empty()) url.add_all(wpt_url_inputs(testdata / "wpt-url" / "urltestdata.json"));
  Corpus(out, "model_listing_fuzz").add_all(listings);
  Corpus(out, "manifest_fuzz").add_all(manifests_from(fixtures / "e2e"));
  Corpus(out, "command_fuzz").add_all(requests_from(fixtures / "e2e", addresses, listings));
  return 0;
}
