#pragma once
// One HTTP exchange over libcurl: HTTP/1.1 only, certificates always
// verified, a total time limit, no redirects, a capped body.
//
// The trust store is the platform's own: on Linux the system's certificate
// bundle, read at run time as curl, git and apt read it (Debian's
// ca-certificates, with whatever the administrator added); on macOS the
// Mozilla root list built into the program. A request may name another bundle
// instead; nothing turns verification off.
//
//   Request                  URL, extra headers, time limit, body cap, trust store
//   Response                 the final status code, and the body that was read
//   Failure                  why no usable answer arrived
//   get(request)             a GET, once, without retry; only a 2xx body is read
//   post(request, body)      a POST of `body`, once, without retry; every answer's
//                            body is read, an error answer's too
//
// Besides Host (and Content-Length for a POST) only the request's own headers
// are sent: libcurl's default Accept, Content-Type and Expect are left out.
//
// Nothing here logs: header values (credentials among them) never leave the
// exchange, and no failure carries libcurl's own error text.

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zenvra::http {

struct Header {
  std::string name;
  std::string value;
};

struct Request {
  std::string url;
  std::vector<Header> headers;  // replace libcurl's own header of the same name
  std::chrono::milliseconds time_limit{15000};
  std::size_t max_body_bytes = 2097152;
  std::filesystem::path ca_bundle;  // a PEM bundle to trust instead of the platform's store; empty: the platform's
};

struct Response {
  long status = 0;
  // get(): read only for 2xx, empty otherwise. post(): read for every status;
  // for an error status, empty when the body did not arrive whole within the
  // time limit and the cap, since the status alone is then the answer.
  std::string body;
};

enum class Failure {
  CannotInitialise,      // the client could not be set up
  NameNotResolved,       // the host name has no address (names under ".invalid" are never looked up)
  ConnectionRefused,     // the host answered that nothing listens on the port
  TimedOutBeforeStatus,  // the time limit ran out before a status line arrived
  CertificateRejected,   // the server's certificate did not verify against the trust store
  TrustStoreUnreadable,  // the trust store itself could not be read
  FailedBeforeStatus,    // any other failure before a status line: unreachable network, TLS handshake, URL
  BodyTooLarge,          // the body would have exceeded max_body_bytes
  BodyReadFailed,        // an error or the time limit while reading a 2xx body
};

[[nodiscard]] std::expected<Response, Failure> get(const Request& request);
[[nodiscard]] std::expected<Response, Failure> post(const Request& request, std::string_view body);

}  // namespace zenvra::http
