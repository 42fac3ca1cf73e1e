// The Codex model catalog: one entry per selected model, built from a stored
// template, a few fixed values, whatever the relay said about the model in the
// Codex style, and the model's identity.

#include <string_view>
#include <unordered_map>

#include "models.hpp"
#include "platform/text.hpp"

namespace zenvra::models {
namespace {

// Kept as text and parsed on use so that the key order is the document's own.
constexpr std::string_view kCatalogTemplate = R"json({
  "slug": "native-responses-template",
  "display_name": "native-responses-template",
  "description": "native-responses-template",
  "base_instructions": "You are Codex, a coding agent. You and the user share the same workspace and collaborate to achieve the user's goals.",
  "default_reasoning_level": "high",
  "supported_reasoning_levels": [
    {"effort": "none", "description": "Disable Thinking"},
    {"effort": "high", "description": "Enabled Thinking"}
  ],
  "shell_type": "shell_command",
  "visibility": "list",
  "supported_in_api": true,
  "priority": 0,
  "supports_reasoning_summaries": true,
  "default_reasoning_summary": "none",
  "support_verbosity": false,
  "truncation_policy": {"mode": "bytes", "limit": 10000},
  "supports_parallel_tool_calls": false,
  "supports_image_detail_original": false,
  "context_window": 262144,
  "max_context_window": 262144,
  "effective_context_window_percent": 95,
  "experimental_supported_tools": [],
  "input_modalities": ["text", "image"],
  "supports_search_tool": false
})json";

constexpr std::int64_t kFallbackContextWindow = 32768;

using RelayIndex = std::unordered_map<std::string_view, const json::Value*>;

// Only a Codex-style answer describes models: a "models" array of objects
// keyed by "slug". The first object with a given slug wins.
std::optional<RelayIndex> relay_entries(const json::Value& listing) {
  if (!listing.is_object()) return std::nullopt;
  const auto models = listing.find("models");
  if (models == listing.end() || !models->is_array()) return std::nullopt;
  RelayIndex index;
  for (const json::Value& element : *models) {
    if (!element.is_object()) continue;
    const auto slug = element.find("slug");
    if (slug == element.end() || !slug->is_string()) continue;
    index.emplace(slug->get_ref<const std::string&>(), &element);
  }
  return index;
}

void overlay_relay_fields(json::Value& entry, const json::Value& relay) {
  for (const auto& [key, value] : relay.items()) entry[key] = value;
  if (!relay.contains("max_context_window")) entry["max_context_window"] = entry["context_window"];
  // Codex shows these in its model menu: characters that reorder or hide text are written out.
  for (const char* shown : {"display_name", "description"}) {
    json::Value& text = entry[shown];
    if (text.is_string()) text = text::show_hidden_format(text.get_ref<const std::string&>());
  }
}

json::Value catalog_entry(const json::Value& base, const std::optional<RelayIndex>& relay, const std::string& id,
                          std::size_t position) {
  json::Value entry = base;
  entry["context_window"] = kFallbackContextWindow;
  entry["max_context_window"] = kFallbackContextWindow;
  entry["input_modalities"] = json::Value::array({"text"});
  entry["default_reasoning_level"] = nullptr;
  entry["supported_reasoning_levels"] = json::Value::array();
  entry["supports_reasoning_summaries"] = false;
  if (relay) {
    if (const auto match = relay->find(id); match != relay->end()) overlay_relay_fields(entry, *match->second);
  }
  entry["slug"] = id;
  // A display name the relay chose is kept together with its description;
  // only the template's placeholder is replaced by the id.
  if (!relay || entry.at("display_name") == base.at("display_name")) {
    entry["display_name"] = id;
    entry["description"] = id;
  }
  entry["visibility"] = "list";
  entry["supported_in_api"] = true;
  entry["priority"] = position;
  entry["upgrade"] = nullptr;
  return entry;
}

}  // namespace

Result<std::string> build_codex_catalog(const json::Value& listing, const std::vector<std::string>& selected) {
  const auto base = json::parse(kCatalogTemplate);
  if (!base || !base->is_object()) return fail("模型目录模板不可用。");
  const std::optional<RelayIndex> relay = relay_entries(listing);

  json::Value entries = json::Value::array();
  for (std::size_t position = 0; position < selected.size(); ++position) {
    entries.push_back(catalog_entry(*base, relay, selected[position], position));
  }
  json::Value document = json::Value::object();
  document["models"] = std::move(entries);
  try {
    return json::dump_pretty(document, "  ");
  } catch (const std::exception&) {
    return fail("无法生成模型目录。");
  }
}

}  // namespace zenvra::models
