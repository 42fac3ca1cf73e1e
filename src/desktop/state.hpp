#pragma once
// The shared state of the running program and the single-operation guard.
//
//   Guarded<T>           a value behind a lock that stays broken once a holder
//                        unwound by an exception while holding it
//   Guarded::lock()      access to the value, or nothing when the lock is broken
//   KeptPreview          an import plan shown to the user, kept until it is committed
//   AppState             the locations, the busy flag, the discovery session, the kept preview
//   BusyGuard::begin()   marks the program busy, or says why it cannot
//   kBusyMessage, kBrokenBusyMessage, kBrokenDiscoveryMessage

#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "adapter.hpp"
#include "models.hpp"
#include "platform/result.hpp"
#include "storage.hpp"

namespace zenvra::desktop {

inline constexpr std::string_view kBusyMessage = "正在处理另一个操作，请稍候。";
inline constexpr std::string_view kBrokenBusyMessage = "配置器状态异常，请重新打开。";
inline constexpr std::string_view kBrokenDiscoveryMessage = "模型列表状态异常。";

template <class T>
class Guarded {
 public:
  // Holds the lock for its lifetime. If it is destroyed by an exception that
  // started while it was held, the value may be half-changed: the lock is
  // marked broken for good and nobody touches the value again.
  class Access {
   public:
    explicit Access(Guarded& owner) : owner_(&owner), lock_(owner.mutex_) {}
    Access(Access&&) = default;
    Access& operator=(Access&&) = delete;
    ~Access() {
      if (owner_ != nullptr && lock_.owns_lock() && std::uncaught_exceptions() > exceptions_at_entry_) {
        owner_->broken_ = true;
      }
    }

    [[nodiscard]] T& operator*() const { return owner_->value_; }
    [[nodiscard]] T* operator->() const { return &owner_->value_; }

   private:
    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_ = std::uncaught_exceptions();
  };

  explicit Guarded(T value = T{}) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  [[nodiscard]] std::optional<Access> lock() {
    Access access(*this);
    if (broken_) return std::nullopt;
    return access;
  }

 private:
  std::mutex mutex_;
  bool broken_ = false;  // read and written only under mutex_
  T value_;
};

// The plan is what the import will write, computed once: the commit writes it or nothing.
struct KeptPreview {
  std::string id;
  models::SelectionInput input;  // checked against the session again at the commit
  adapter::ImportPlan plan;
};

struct AppState {
  explicit AppState(storage::Paths resolved) : paths(std::move(resolved)) {}

  const storage::Paths paths;
  Guarded<bool> busy{false};
  Guarded<std::optional<models::DiscoverySession>> discovery;
  // Lives no longer than the discovery session it was made from.
  Guarded<std::optional<KeptPreview>> preview;
};

// Exists only while a guarded command runs; its end clears the busy flag.
class BusyGuard {
 public:
  [[nodiscard]] static Result<BusyGuard> begin(Guarded<bool>& busy);

  BusyGuard(BusyGuard&& other) noexcept : busy_(std::exchange(other.busy_, nullptr)) {}
  BusyGuard& operator=(BusyGuard&&) = delete;
  BusyGuard(const BusyGuard&) = delete;
  ~BusyGuard();

 private:
  explicit BusyGuard(Guarded<bool>& busy) : busy_(&busy) {}
  Guarded<bool>* busy_;
};

}  // namespace zenvra::desktop
