#pragma once
// The commands as the dispatcher receives them, decoded strictly from a
// command name and its JSON arguments.
//
//   Request                  one decoded command with its arguments
//   decode_request(n, args)  the request, or the reason it cannot be decoded
//                            (unknown command, unknown / missing / mistyped key,
//                            unknown client), worded for the user
//   EncodedRequest           a command name and its JSON arguments
//   encode_request(r)        the inverse of decode_request: what a front end sends to the program
//                            on another machine (DiscoverModelsRequest's arguments hold the key)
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

struct HelloRequest {
  friend bool operator==(const HelloRequest&, const HelloRequest&) = default;
};
// Each compares member by member, so that a decoded request can be checked against the one encoded.
struct AppStatusRequest {
  friend bool operator==(const AppStatusRequest&, const AppStatusRequest&) = default;
};
struct ClientTableRequest {
  friend bool operator==(const ClientTableRequest&, const ClientTableRequest&) = default;
};
struct CheckAddressRequest {
  std::string base_url;
  friend bool operator==(const CheckAddressRequest&, const CheckAddressRequest&) = default;
};
struct DiscoverModelsRequest {
  models::DiscoveryInput input;
  friend bool operator==(const DiscoverModelsRequest&, const DiscoverModelsRequest&) = default;
};
struct ImportConfigRequest {
  models::SelectionInput input;
  friend bool operator==(const ImportConfigRequest&, const ImportConfigRequest&) = default;
};
struct PreviewImportRequest {
  models::SelectionInput input;
  friend bool operator==(const PreviewImportRequest&, const PreviewImportRequest&) = default;
};
struct CommitImportRequest {
  std::string preview_id;
  friend bool operator==(const CommitImportRequest&, const CommitImportRequest&) = default;
};
struct RestorePointsRequest {
  friend bool operator==(const RestorePointsRequest&, const RestorePointsRequest&) = default;
};
struct RestoreConfigRequest {
  Client client;
  std::string review_id;
  restore::ModifiedFiles modified_files;
  friend bool operator==(const RestoreConfigRequest&, const RestoreConfigRequest&) = default;
};

struct CheckModelRequest {
  std::string discovery_id;
  std::string model;
  friend bool operator==(const CheckModelRequest&, const CheckModelRequest&) = default;
};

using Request = std::variant<AppStatusRequest, DiscoverModelsRequest, ImportConfigRequest, RestorePointsRequest,
                             RestoreConfigRequest, CheckModelRequest, PreviewImportRequest, CommitImportRequest,
                             ClientTableRequest, CheckAddressRequest, HelloRequest>;

struct EncodedRequest {
  std::string command;
  json::Value args;
};

[[nodiscard]] Result<Request> decode_request(std::string_view command, const json::Value& args);
[[nodiscard]] EncodedRequest encode_request(const Request& request);
[[nodiscard]] Status refuse_repeated_keys(std::string_view request_text);

}  // namespace zenvra::desktop
