#pragma once
// What every rule set of the import shares: one way to plan the change to one file.
//
//   FileChanges                      the changes one rule set plans, in write order
//   RuleSet (client.hpp)             the one signature of every rule set: paths, selection and the
//                                    editor settings files chosen in, its FileChanges or a message out
//   FileEdit                         a file's new text from its path and what it holds now; or a message
//   live_bytes(contents)             what a file holds now, as the patchers take it
//   plan_change(paths, kind, edit)   reads the file of `kind`, edits it, checks the new text is UTF-8:
//                                    the FileChange carrying what was read, or the first message
//   patch_edit(patch)                a JSON or TOML patch as a FileEdit; the patcher's refusal as
//                                    its message
//   kEncodingError                   "配置编码错误。"
//   patched_text(bytes)              new text as a FileChange's content: kEncodingError unless UTF-8
//   string_array(items)              the strings as a JSON array, in order

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models.hpp"
#include "patch/patch.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::adapter {

using FileChanges = std::vector<storage::FileChange>;

using FileEdit = std::function<Result<std::string>(const std::filesystem::path& path, const storage::Contents& live)>;

[[nodiscard]] Result<storage::FileChange> plan_change(const storage::Paths& paths, storage::FileKind kind,
                                                      const FileEdit& edit);
[[nodiscard]] Result<storage::FileChange> plan_change_at(storage::FileKind kind, const std::filesystem::path& path,
                                                         const FileEdit& edit);

[[nodiscard]] inline patch::LiveBytes live_bytes(const storage::Contents& contents) {
  return contents ? patch::LiveBytes(*contents) : std::nullopt;
}

template <class Patch>
[[nodiscard]] FileEdit patch_edit(Patch patch) {
  return [rules = std::move(patch)](const std::filesystem::path& path,
                                    const storage::Contents& live) -> Result<std::string> {
    auto patched = rules.apply(path, live_bytes(live));
    if (!patched) return fail(patched.error().display());
    return std::move(*patched);
  };
}

// Patched text that is not UTF-8 cannot be handed to the transaction.
inline constexpr std::string_view kEncodingError = "配置编码错误。";

[[nodiscard]] Result<std::string> patched_text(std::string bytes);

[[nodiscard]] json::Value string_array(const std::vector<std::string>& items);

}  // namespace zenvra::adapter
