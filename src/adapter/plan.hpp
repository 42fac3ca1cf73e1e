#pragma once
// What every rule set of the import shares.
//
//   FileChanges                      the changes one rule set plans, in write order
//   RuleSet                          the one signature of every rule set: paths and selection in,
//                                    its FileChanges or a message out
//   kEncodingError                   "配置编码错误。"
//   patched_text(bytes)              new text as a FileChange's content: kEncodingError unless UTF-8

#include <string>
#include <string_view>
#include <vector>

#include "models.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::adapter {

using FileChanges = std::vector<storage::FileChange>;
using RuleSet = Result<FileChanges> (*)(const storage::Paths& paths, const models::PreparedSelection& selection);

// Patched text that is not UTF-8 cannot be handed to the transaction.
inline constexpr std::string_view kEncodingError = "配置编码错误。";

[[nodiscard]] Result<std::string> patched_text(std::string bytes);

}  // namespace zenvra::adapter
