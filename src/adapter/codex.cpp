#include "adapter/codex.hpp"

namespace zenvra::adapter {

// Until the Codex rule set exists, a Codex import is refused before anything is read.
Result<std::vector<storage::FileChange>> codex_changes(const storage::Paths&, const models::PreparedSelection&) {
  return fail("暂不支持 Codex。");
}

}  // namespace zenvra::adapter
