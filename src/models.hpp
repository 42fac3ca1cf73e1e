#pragma once
// Model discovery: the key and relay rules, the model list, the discovery
// session with its selection rules, and the Codex model catalog.
//
// Relay and key
//   check_api_key(text)            the trimmed key, or a message
//   relay_root(text)               the relay root ("https://host[:port][/path]"), or which rule it breaks
//   normalize_root(text)           the same, or the discovery's message
//   station_address(text)          the same for the station dialog: at most 2048 characters, its own
//                                  wording; the page keeps no address rules of its own
//   fetch_model_list(root, key)    GET root + "/v1/models"; the parsed listing, or a message
//   read_model_listing(body)       the listing in the body of the relay's answer, or a message
//   catalog_models(listing)        the model ids, in relay order, duplicates removed; or a message
//   name_for(listing, ids)         display names for the ids (the id itself when none is given)
//   discover(input)                all of the above in order: what a discovery session is made of
// Session and selection
//   DiscoverySession::create(...)  a session with a fresh identifier, created now
//   DiscoverySession::response()   what the page receives
//   DiscoverySession::prepare(in)  identifier and age checks, then prepare_selection
//   prepare_selection(...)         the 1–200 rule, membership, duplicates, default, catalog
//   build_codex_catalog(listing, ids)  the Codex catalog document text, or a message
// Model check
//   DiscoverySession::check_target(id, model)  identifier, age and membership checks; what to check
//   check_model(target)            one request through the client's own API; the answer, or a message
// Page records
//   DiscoveryInput, SelectionInput (strict from_json, and to_json for a request sent elsewhere),
//   ModelChoice, DiscoveryResponse, ModelCheck, StationAddress (to_json, and from_json for an
//   answer read back)
//   argument_refusal(refusal)      a strict reader's refusal of a command argument, worded for the user
//   client_argument(object, key)   the client an argument names, or the refusal

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client.hpp"
#include "platform/json.hpp"
#include "platform/json_strict.hpp"
#include "platform/result.hpp"

namespace zenvra::models {

using zenvra::Client;
using Clock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kSessionLifetime{900};
inline constexpr std::size_t kMaxSelectedModels = 200;

struct ModelChoice {
  std::string id;
  std::string name;
  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<ModelChoice> from_json(const json::Value& value, std::string path = {});
  friend bool operator==(const ModelChoice&, const ModelChoice&) = default;
};

struct DiscoveryInput {
  Client client;
  std::string api_key;
  std::string base_url;
  // Strict: exactly the keys "client", "apiKey", "baseUrl" with their types; `path` names the record in refusals.
  [[nodiscard]] static Result<DiscoveryInput> from_json(const json::Value& value, std::string path);
  // The key is in it: it goes only where a request's arguments go, never into a message.
  [[nodiscard]] json::Value to_json() const;
  friend bool operator==(const DiscoveryInput&, const DiscoveryInput&) = default;
};

struct SelectionInput {
  std::string discovery_id;
  std::vector<std::string> selected_models;
  std::string default_model;
  // The editor settings files to write, by name; absent: every one found.
  std::optional<std::vector<std::string>> targets = std::nullopt;
  // Strict: the keys "discoveryId", "selectedModels", "defaultModel" with their types, and "targets" (an array
  // of strings) when given; `path` names the record in refusals.
  [[nodiscard]] static Result<SelectionInput> from_json(const json::Value& value, std::string path);
  // "targets" only when given, as from_json reads it.
  [[nodiscard]] json::Value to_json() const;
  friend bool operator==(const SelectionInput&, const SelectionInput&) = default;
};

struct DiscoveryResponse {
  std::string discovery_id;
  Client client;
  std::string base_url;
  std::vector<ModelChoice> models;
  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<DiscoveryResponse> from_json(const json::Value& value, std::string path = {});
};

struct PreparedSelection {
  std::string api_key;
  std::string base_url;
  std::string model;
  std::vector<std::string> models;
  std::optional<std::string> codex_catalog;
  Client client;
  std::optional<std::vector<std::string>> targets = std::nullopt;  // as the selection input names them
};

// What a successful discovery found: the input to DiscoverySession::create.
struct Discovery {
  std::string api_key;   // trimmed
  std::string base_url;  // normalised root
  std::vector<ModelChoice> models;
  json::Value listing;
};

struct FetchOptions {
  std::chrono::milliseconds time_limit{15000};
};

// One model to try on one relay, through the API its client speaks.
struct CheckTarget {
  std::string api_key;   // trimmed
  std::string base_url;  // normalised root
  Client client;
  std::string model;
};

// A station address as the dialog stores it.
struct StationAddress {
  std::string base_url;
  // {"baseUrl": text}
  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<StationAddress> from_json(const json::Value& value, std::string path = {});
};

// A check the relay answered in the API's own shape.
struct ModelCheck {
  std::int64_t latency_ms = 0;
  std::optional<std::string> model;  // the model the relay says answered, if it says
  // {"ok": true, "latencyMs": N, "model": text or null}
  [[nodiscard]] json::Value to_json() const;
  [[nodiscard]] static Result<ModelCheck> from_json(const json::Value& value, std::string path = {});
};

[[nodiscard]] Result<std::string> check_api_key(std::string_view text);
enum class AddressProblem { Unparsable, NotHttps, HasCredentials, NamesEndpoint };
inline constexpr std::size_t kMaxStationAddressLength = 2048;

[[nodiscard]] std::expected<std::string, AddressProblem> relay_root(std::string_view text);
[[nodiscard]] Result<std::string> normalize_root(std::string_view text);
[[nodiscard]] Result<std::string> station_address(std::string_view text);
[[nodiscard]] Result<json::Value> fetch_model_list(const std::string& root, const std::string& api_key,
                                                   const FetchOptions& options = {});
[[nodiscard]] Result<json::Value> read_model_listing(std::string_view body);
[[nodiscard]] Result<std::vector<std::string>> catalog_models(const json::Value& listing);
[[nodiscard]] std::vector<ModelChoice> name_for(const json::Value& listing, const std::vector<std::string>& ids);
[[nodiscard]] Result<Discovery> discover(const DiscoveryInput& input, const FetchOptions& options = {});

// Exactly one POST, no retry, no redirect; never forgets or changes anything.
[[nodiscard]] Result<ModelCheck> check_model(const CheckTarget& target, const FetchOptions& options = {});

[[nodiscard]] Result<std::string> build_codex_catalog(const json::Value& listing,
                                                      const std::vector<std::string>& selected);

class DiscoverySession {
 public:
  [[nodiscard]] static DiscoverySession create(Discovery discovery, Client client);

  [[nodiscard]] const std::string& discovery_id() const { return discovery_id_; }
  [[nodiscard]] DiscoveryResponse response() const;
  [[nodiscard]] Result<PreparedSelection> prepare(const SelectionInput& input,
                                                  Clock::time_point now = Clock::now()) const;
  [[nodiscard]] Result<CheckTarget> check_target(const std::string& discovery_id, const std::string& model,
                                                 Clock::time_point now = Clock::now()) const;

  // The instant the session was made; the age limit counts from it.
  [[nodiscard]] Clock::time_point created_at() const { return created_at_; }

 private:
  friend Result<PreparedSelection> prepare_selection(const DiscoverySession& session,
                                                     const std::vector<std::string>& selected,
                                                     const std::string& default_model);
  std::string discovery_id_;
  std::string api_key_;
  std::string base_url_;
  std::vector<ModelChoice> models_;
  json::Value listing_;
  Client client_ = Client::Claude;
  Clock::time_point created_at_;
};

[[nodiscard]] Result<PreparedSelection> prepare_selection(const DiscoverySession& session,
                                                          const std::vector<std::string>& selected,
                                                          const std::string& default_model);

[[nodiscard]] std::string argument_refusal(const json::Refusal& refusal);
[[nodiscard]] Result<Client> client_argument(const json::StrictObject& object, std::string_view key);

}  // namespace zenvra::models
