// Codex's three files: the model catalog written whole, the credentials file replaced,
// and config.toml patched in place so that every key the import does not own stays.

#include "adapter/codex.hpp"

#include "patch/toml.hpp"
#include "platform/text.hpp"

namespace zenvra::adapter {
namespace {

using patch::KeyPath;

constexpr std::string_view kProviderId = "zenvra-connect";
constexpr std::string_view kProviderName = "Zenvra Zizadaz";
constexpr std::string_view kProfileInUse = "Codex 当前启用了自定义 profile，请先切回默认配置后再导入，避免配置被覆盖。";
constexpr std::string_view kAuthNotJson = "原 auth.json 不是有效 JSON，导入已停止。";
constexpr std::string_view kCredentialsUnprintable = "无法生成凭据文件。";

patch::LiveBytes live_bytes(const storage::Contents& contents) {
  return contents ? patch::LiveBytes(*contents) : std::nullopt;
}

// A named profile makes Codex read its settings from the profile's table, where an
// import would not reach: such a configuration is left alone.
Status check_no_profile(const std::filesystem::path& path, const storage::Contents& live) {
  auto document = patch::toml::parse(path, live_bytes(live));
  if (!document) return fail(document.error().display());
  const zenvra::toml::Item* profile = document->root().get("profile");
  if (profile == nullptr || profile->as_value() == nullptr) return {};
  const std::string* name = profile->as_value()->as_string();
  if (name != nullptr && !text::trim_white_space(*name).empty()) return fail(std::string(kProfileInUse));
  return {};
}

json::Value provider_table(const models::PreparedSelection& selection) {
  json::Value table = json::Value::object();
  table["name"] = kProviderName;
  table["base_url"] = selection.base_url + "/v1";
  table["wire_api"] = "responses";
  table["requires_openai_auth"] = true;
  table["supports_websockets"] = false;
  return table;
}

patch::toml::TomlPatch config_patch(const models::PreparedSelection& selection,
                                    const std::optional<std::filesystem::path>& catalog_path) {
  patch::toml::TomlPatch patch{
      .prune = {},
      .remove =
          {
              KeyPath{"agents", "default_subagent_model"},
              KeyPath{"agents", "default_subagent_reasoning_effort"},
              KeyPath{"memories", "extract_model"},
              KeyPath{"memories", "consolidation_model"},
              KeyPath{"model_reasoning_effort"},
              KeyPath{"plan_mode_reasoning_effort"},
              KeyPath{"review_model"},
              KeyPath{"model_catalog_json"},
              KeyPath{"openai_base_url"},
              KeyPath{"experimental_bearer_token"},
              KeyPath{"base_url"},
              KeyPath{"wire_api"},
          },
      .set =
          {
              {KeyPath{"model"}, selection.model},
              {KeyPath{"model_provider"}, kProviderId},
              {KeyPath{"cli_auth_credentials_store"}, "file"},
              {KeyPath{"web_search"}, "disabled"},
              {KeyPath{"model_providers", std::string(kProviderId)}, provider_table(selection)},
          },
  };
  if (catalog_path) patch.set.push_back({KeyPath{"model_catalog_json"}, text::path_text(*catalog_path)});
  return patch;
}

// Whatever the old credentials file held is replaced, but only when it is a file
// Codex itself could have written: anything else may be a file the user is editing.
Status check_auth_is_json(const storage::Contents& live) {
  if (live && !json::parse(*live)) return fail(std::string(kAuthNotJson));
  return {};
}

Result<std::string> credentials_text(const std::string& api_key) {
  json::Value credentials = json::Value::object();
  credentials["OPENAI_API_KEY"] = api_key;
  try {
    return json::dump_pretty(credentials, "  ");
  } catch (const std::exception&) {
    return fail(std::string(kCredentialsUnprintable));
  }
}

}  // namespace

Result<FileChanges> codex_changes(const storage::Paths& paths, const models::PreparedSelection& selection) {
  const std::filesystem::path config_path = paths.target(storage::FileKind::CodexConfig);
  auto live_config = storage::read_optional(config_path);
  if (!live_config) return fail(std::move(live_config.error()));
  if (auto guard = check_no_profile(config_path, *live_config); !guard) return fail(std::move(guard.error()));

  FileChanges changes;
  std::optional<std::filesystem::path> catalog_path;
  if (selection.codex_catalog) {
    catalog_path = paths.target(storage::FileKind::CodexCatalog);
    auto live_catalog = storage::read_optional(*catalog_path);
    if (!live_catalog) return fail(std::move(live_catalog.error()));
    changes.push_back({storage::FileKind::CodexCatalog, *selection.codex_catalog, std::move(*live_catalog)});
  }

  auto patched = config_patch(selection, catalog_path).apply(config_path, live_bytes(*live_config));
  if (!patched) return fail(patched.error().display());
  auto config = patched_text(std::move(*patched));
  if (!config) return fail(std::move(config.error()));

  const std::filesystem::path auth_path = paths.target(storage::FileKind::CodexAuth);
  auto live_auth = storage::read_optional(auth_path);
  if (!live_auth) return fail(std::move(live_auth.error()));
  if (auto valid = check_auth_is_json(*live_auth); !valid) return fail(std::move(valid.error()));
  auto credentials = credentials_text(selection.api_key);
  if (!credentials) return fail(std::move(credentials.error()));

  changes.push_back({storage::FileKind::CodexAuth, std::move(*credentials), std::move(*live_auth)});
  changes.push_back({storage::FileKind::CodexConfig, std::move(*config), std::move(*live_config)});
  return changes;
}

}  // namespace zenvra::adapter
