#include "desktop/state.hpp"

namespace zenvra::desktop {

Result<BusyGuard> BusyGuard::begin(Guarded<bool>& busy) {
  auto flag = busy.lock();
  if (!flag) return fail(std::string(kBrokenBusyMessage));
  if (**flag) return fail(std::string(kBusyMessage));
  **flag = true;
  return BusyGuard(busy);
}

BusyGuard::~BusyGuard() {
  if (busy_ == nullptr) return;
  // A broken lock keeps its value: every later begin refuses anyway.
  if (auto flag = busy_->lock()) **flag = false;
}

}  // namespace zenvra::desktop
