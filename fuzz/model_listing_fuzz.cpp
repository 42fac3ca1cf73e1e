// Arbitrary bytes as the body of the relay's answer to GET /v1/models, read the whole way a discovery and an
// import read it: the listing, the model ids and names the page receives, and a selection of them turned
// into an import request for a Codex and a Claude desktop client. No crash; every id and name keeps the
// listing rules; whatever the page and the catalog receive can be written as JSON.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"
#include "platform/json.hpp"
#include "platform/text.hpp"

namespace {

namespace json = zenvra::json;
namespace models = zenvra::models;
namespace text = zenvra::text;

constexpr std::size_t kMaxModelTextBytes = 200;
constexpr std::size_t kMaxExaminedModels = 5000;

void require(bool condition) {
  if (!condition) std::abort();
}

bool has_control(std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const text::DecodedCodePoint decoded = text::decode_utf8_at(bytes, at);
    if (decoded.code_point <= 0x1F || (decoded.code_point >= 0x7F && decoded.code_point <= 0x9F)) return true;
    at += decoded.length;
  }
  return false;
}

void require_model_text(std::string_view bytes) {
  require(!bytes.empty() && bytes.size() <= kMaxModelTextBytes);
  require(text::is_valid_utf8(bytes) && !has_control(bytes));
}

void require_ids(const std::vector<std::string>& ids) {
  require(ids.size() <= kMaxExaminedModels);
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    require_model_text(id);
    require(text::trim_white_space(id) == id);
    require(seen.insert(id).second);
  }
}

void require_prepared(const zenvra::Result<models::PreparedSelection>& prepared,
                      const std::vector<std::string>& selected, zenvra::Client client) {
  if (!prepared) {
    require(!prepared.error().empty());
    return;
  }
  require(prepared->model == selected.front() && prepared->models == selected && prepared->client == client);
  require(prepared->codex_catalog.has_value() == zenvra::is_codex_family(client));
  if (prepared->codex_catalog) {
    const auto catalog = json::parse(*prepared->codex_catalog);
    require(catalog.has_value() && json::write_compact(*catalog).has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto listing = models::read_model_listing(body);
  if (!listing) {
    require(!listing.error().empty());
    return 0;
  }
  const auto ids = models::catalog_models(*listing);
  require(ids.has_value());
  require_ids(*ids);
  const std::vector<models::ModelChoice> choices = models::name_for(*listing, *ids);
  require(choices.size() == ids->size());
  for (std::size_t i = 0; i < choices.size(); ++i) {
    require(choices[i].id == (*ids)[i]);
    require_model_text(choices[i].name);
  }
  if (ids->empty()) return 0;

  // The last ids first, so that a selection differs from the listing's order.
  std::vector<std::string> selected(ids->rbegin(), ids->rbegin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(ids->size(), 3)));
  for (const zenvra::Client client : {zenvra::Client::CodexDesktop, zenvra::Client::ClaudeDesktop}) {
    const auto session = models::DiscoverySession::create(
        models::Discovery{"sk-fuzz", "https://relay.example", choices, *listing}, client);
    require(json::write_compact(session.response().to_json()).has_value());
    require_prepared(models::prepare_selection(session, selected, selected.front()), selected, client);
  }
  return 0;
}
