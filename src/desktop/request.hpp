#pragma once
// The commands as the dispatcher receives them, decoded strictly from a
// command name and its JSON arguments.
//
//   Request                  one decoded command with its arguments
//   decode_request(n, args)  the request, or the reason it cannot be decoded
//                            (unknown command, unknown / missing / mistyped key,
//                            unknown client), worded for the user
//   refuse_repeated_keys(t)  the refusal of a request text that names a key twice
//                            in one object; reading the text keeps only the last
//                            value, so the front ends ask this of the text first

#include <string>
#include <string_view>
#include <variant>

#include "client.hpp"
#include "models.hpp"
#include "platform/json.hpp"
#include "platform/result.hpp"
#include "restore.hpp"

namespace zenvra::desktop {

struct HelloRequest {};
struct AppStatusRequest {};
struct ClientTableRequest {};
struct CheckAddressRequest {
  std::string base_url;
};
struct DiscoverModelsRequest {
  models::DiscoveryInput input;
};
struct ImportConfigRequest {
  models::SelectionInput input;
};
struct PreviewImportRequest {
  models::SelectionInput input;
};
struct CommitImportRequest {
  std::string preview_id;
};
struct RestorePointsRequest {};
struct RestoreConfigRequest {
  Client client;
  std::string review_id;
  restore::ModifiedFiles modified_files;
};

struct CheckModelRequest {
  std::string discovery_id;
  std::string model;
};

using Request = std::variant<AppStatusRequest, DiscoverModelsRequest, ImportConfigRequest, RestorePointsRequest,
                             RestoreConfigRequest, CheckModelRequest, PreviewImportRequest, CommitImportRequest,
                             ClientTableRequest, CheckAddressRequest, HelloRequest>;

[[nodiscard]] Result<Request> decode_request(std::string_view command, const json::Value& args);
[[nodiscard]] Status refuse_repeated_keys(std::string_view request_text);

}  // namespace zenvra::desktop
