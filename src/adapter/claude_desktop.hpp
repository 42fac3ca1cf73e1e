#pragma once
// The Claude desktop app's gateway mode ("3p"): our own profile in its configuration library,
// the meta file that lists and applies profiles, and the deployment-mode switch in both
// claude_desktop_config.json files.
//
//   kProfileId, kProfileName         the fixed identifier and display name of our profile
//   supported_model_id(id)           whether the app accepts the id (Claude families only)
//   profile(selection)               the seven profile keys, in order
//   merge(paths, kind, object)       one FileChange: each member of `object` set at the root
//                                    of that file, everything else kept; or a message
//   meta_text(live)                  the meta file's new text (entry added or renamed,
//                                    appliedId set), pretty with two spaces; or a message
//   changes(paths, selection)        profile, meta, Claude-3p config, Claude config; or a message

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::desktop_config {

inline constexpr std::string_view kProfileId = "761c488f-5a98-4c98-bac9-8b667c5be40a";
inline constexpr std::string_view kProfileName = "Zenvra Zizadaz";

inline constexpr std::string_view kUnsupportedModel =
    "Claude 桌面版需要 claude-sonnet-*、claude-opus-*、claude-haiku-* 或 claude-fable-* 模型 ID。"
    "请只勾选兼容模型；其他别名需要中转站提供 Claude 路由。";
inline constexpr std::string_view kFieldsInvalid = "桌面配置字段无效。";
inline constexpr std::string_view kMetaNotJson = "Claude 桌面配置不是有效 JSON，未修改配置。";
inline constexpr std::string_view kMetaNotObject = "Claude 桌面配置格式不正确，未修改配置。";
inline constexpr std::string_view kEntriesNotArray = "Claude 桌面配置目录的 entries 格式无效，未修改配置。";
inline constexpr std::string_view kEntryUnrecognised = "Claude 桌面配置目录包含无法识别的条目，未修改配置。";
inline constexpr std::string_view kMetaUnwritable = "无法生成桌面配置目录。";

[[nodiscard]] bool supported_model_id(std::string_view id);
[[nodiscard]] json::Value profile(const models::PreparedSelection& selection);
[[nodiscard]] Result<storage::FileChange> merge(const storage::Paths& paths, storage::FileKind kind,
                                                const json::Value& object);
// `live` is the meta file's text; absent when there is no file.
[[nodiscard]] Result<std::string> meta_text(const std::optional<std::string>& live);
[[nodiscard]] Result<std::vector<storage::FileChange>> changes(const storage::Paths& paths,
                                                               const models::PreparedSelection& selection);

}  // namespace zenvra::desktop_config
