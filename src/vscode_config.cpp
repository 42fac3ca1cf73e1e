#include "vscode_config.hpp"

namespace zenvra::vscode_config {

Result<json::Value> variables(const json::Value&, const models::PreparedSelection&) {
  return fail(std::string(kTreeUnreadable));
}
Result<std::string> updated_text(const std::optional<std::string>&, const models::PreparedSelection&) {
  return fail(std::string(kTreeUnreadable));
}
Result<storage::FileChange> change(const storage::Paths&, const models::PreparedSelection&) {
  return fail(std::string(kTreeUnreadable));
}

}  // namespace zenvra::vscode_config
