#pragma once
// One HTTP GET over libcurl: HTTP/1.1 only, the built-in root certificates as
// the only trust store, a total time limit, no redirects, a capped body.
//
//   Request                  URL, extra headers, time limit, body cap
//   Response                 the final status code, and the body for a 2xx answer
//   Failure                  why no usable answer arrived
//   get(request)             performs the exchange once, without retry
//
// Nothing here logs: header values (credentials among them) never leave the
// exchange, and no failure carries libcurl's own error text.

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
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
};

struct Response {
  long status = 0;
  std::string body;  // read only for 2xx; empty otherwise
};

enum class Failure {
  CannotInitialise,      // the client could not be set up
  TimedOutBeforeStatus,  // the time limit ran out before a status line arrived
  FailedBeforeStatus,    // any other failure before a status line: DNS, refused, TLS, certificate, URL
  BodyTooLarge,          // the body would have exceeded max_body_bytes
  BodyReadFailed,        // an error or the time limit while reading a 2xx body
};

[[nodiscard]] std::expected<Response, Failure> get(const Request& request);

}  // namespace zenvra::http
