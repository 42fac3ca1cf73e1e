// The discovery session: what one successful discovery left behind, and the
// checks that turn the page's selection into a prepared import.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <unordered_set>

#include "models.hpp"

namespace zenvra::models {
namespace {

constexpr const char* kExpiredMessage = "模型列表已失效，请重新获取后再导入。";
constexpr const char* kCountMessage = "请勾选 1–200 个需要导入的模型。";
constexpr const char* kMembershipMessage = "所选模型不在本次密钥返回的目录中，或存在重复选择。请重新获取模型。";
constexpr const char* kDefaultMessage = "请从已勾选模型中指定一个默认模型。";
constexpr const char* kCheckExpiredMessage = "模型列表已失效，请重新获取模型后再测试。";
constexpr const char* kCheckUnknownModelMessage = "要测试的模型不在本次密钥返回的目录中，请重新获取模型。";

// Shared by every session of the process so that two discoveries in the same
// nanosecond still get distinct identifiers.
std::atomic<std::uint64_t> session_counter{0};

std::string lower_hex(std::uint64_t value) {
  char buffer[17];
  const int length = std::snprintf(buffer, sizeof buffer, "%llx", static_cast<unsigned long long>(value));
  return std::string(buffer, static_cast<std::size_t>(length));
}

std::string fresh_identifier() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  const std::uint64_t wall = nanoseconds > 0 ? static_cast<std::uint64_t>(nanoseconds) : 0;
  const std::uint64_t sequence = session_counter.fetch_add(1, std::memory_order_relaxed) + 1;
  return lower_hex(wall) + "-" + lower_hex(sequence);
}

}  // namespace

DiscoverySession DiscoverySession::create(Discovery discovery, Client client) {
  DiscoverySession session;
  session.discovery_id_ = fresh_identifier();
  session.api_key_ = std::move(discovery.api_key);
  session.base_url_ = std::move(discovery.base_url);
  session.models_ = std::move(discovery.models);
  session.listing_ = std::move(discovery.listing);
  session.client_ = client;
  session.created_at_ = Clock::now();
  return session;
}

DiscoveryResponse DiscoverySession::response() const {
  return DiscoveryResponse{discovery_id_, client_, base_url_, models_};
}

Result<PreparedSelection> DiscoverySession::prepare(const SelectionInput& input, Clock::time_point now) const {
  if (input.discovery_id != discovery_id_) return fail(kExpiredMessage);
  if (now - created_at_ > kSessionLifetime) return fail(kExpiredMessage);
  TRY_ASSIGN(PreparedSelection prepared, prepare_selection(*this, input.selected_models, input.default_model));
  prepared.targets = input.targets;
  return prepared;
}

Result<CheckTarget> DiscoverySession::check_target(const std::string& discovery_id, const std::string& model,
                                                   Clock::time_point now) const {
  if (discovery_id != discovery_id_ || now - created_at_ > kSessionLifetime) return fail(kCheckExpiredMessage);
  const auto offered = [&](const ModelChoice& choice) { return choice.id == model; };
  if (std::ranges::none_of(models_, offered)) return fail(kCheckUnknownModelMessage);
  return CheckTarget{api_key_, base_url_, client_, model};
}

Result<PreparedSelection> prepare_selection(const DiscoverySession& session, const std::vector<std::string>& selected,
                                            const std::string& default_model) {
  if (selected.empty() || selected.size() > kMaxSelectedModels) return fail(kCountMessage);

  std::unordered_set<std::string_view> offered;
  offered.reserve(session.models_.size());
  for (const ModelChoice& choice : session.models_) offered.insert(choice.id);
  std::unordered_set<std::string_view> seen;
  seen.reserve(selected.size());
  for (const std::string& id : selected) {
    if (!offered.contains(id) || !seen.insert(id).second) return fail(kMembershipMessage);
  }
  if (!seen.contains(default_model)) return fail(kDefaultMessage);

  std::optional<std::string> catalog;
  if (is_codex_family(session.client_)) {
    TRY_ASSIGN(catalog, build_codex_catalog(session.listing_, selected));
  }
  return PreparedSelection{session.api_key_, session.base_url_, default_model,  selected,
                           std::move(catalog), session.client_,  std::nullopt};
}

}  // namespace zenvra::models
