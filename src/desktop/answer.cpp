#include "desktop/answer.hpp"

namespace zenvra::desktop {

json::Value to_json(const Answer& answer) {
  return std::visit(
      []<class Record>(const Record& record) -> json::Value {
        if constexpr (std::is_same_v<Record, std::vector<restore::RestorePoint>>) {
          return restore::to_json(record);
        } else {
          return record.to_json();
        }
      },
      answer);
}

}  // namespace zenvra::desktop
