#pragma once
// A real HTTP/1.1 server on 127.0.0.1 for tests, answering each request with
// a scripted response and recording what it received.
//
//   RelayFixture server;                      listens on an ephemeral port, plain HTTP
//   RelayFixture tls(Transport::SelfSignedTls) HTTPS with a freshly made self-signed certificate
//   RelayFixture tls(Transport::TlsFromTestAuthority)  HTTPS with a certificate signed by a freshly
//                                             made authority, trusted wherever that authority is
//   tls.authority_pem()                       that authority's certificate (PEM); empty otherwise
//   server.url()                              "http://127.0.0.1:<port>" (no trailing "/")
//   server.respond_with(response)             the answer to every request from now on
//   server.enqueue(response)                  the answer to the next request (before respond_with's)
//   server.respond_on(path, response)         the answer to every request for this path (before both)
//   ScriptedResponse::messages_reply(model)   a Messages API answer naming the model
//   ScriptedResponse::responses_reply(model)  a Responses API answer naming the model
//   server.requests()                         the requests received, in order
//   server.connections()                      TCP connections accepted (0: nobody came)
//   server.tls_handshake_failures()           TLS handshakes the client broke off
//
// Each connection serves one request and is closed ("Connection: close").
// A stalled answer holds the connection open until the client leaves or the
// fixture is destroyed, so a client's time limit decides how long it lasts.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zenvra::testing {

using HeaderFields = std::vector<std::pair<std::string, std::string>>;

struct ScriptedResponse {
  int status = 200;
  std::string reason;    // empty: a standard phrase ("OK", "Not Found", ...)
  HeaderFields headers;  // sent after the status line, in this order
  std::string body;
  bool chunked = false;  // Transfer-Encoding: chunked, in pieces of chunk_size bytes
  std::size_t chunk_size = 16384;
  bool stall_before_headers = false;                  // send nothing at all
  std::optional<std::size_t> stall_after_body_bytes;  // send the head and this much body, then nothing
  std::optional<std::string> raw;                     // sent verbatim instead of everything above

  static ScriptedResponse json(std::string body, int status = 200);
  static ScriptedResponse messages_reply(const std::string& model);
  static ScriptedResponse responses_reply(const std::string& model);
};

struct ReceivedRequest {
  std::string request_line;  // e.g. "GET /v1/models HTTP/1.1"
  HeaderFields headers;      // as received, in order, names as sent
  std::string raw_head;      // request line and headers up to and including the blank line
  std::string body;          // as many bytes as Content-Length announced

  // The value of the first header with this name (case-insensitive).
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const;
};

enum class Transport { Plain, SelfSignedTls, TlsFromTestAuthority };

class RelayFixture {
 public:
  explicit RelayFixture(Transport transport = Transport::Plain);
  ~RelayFixture();
  RelayFixture(const RelayFixture&) = delete;
  RelayFixture& operator=(const RelayFixture&) = delete;

  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string url() const;
  [[nodiscard]] const std::string& authority_pem() const;

  void respond_with(ScriptedResponse response);
  void enqueue(ScriptedResponse response);
  void respond_on(std::string path, ScriptedResponse response);

  [[nodiscard]] std::vector<ReceivedRequest> requests() const;
  [[nodiscard]] std::size_t connections() const;
  [[nodiscard]] std::size_t tls_handshake_failures() const;

  struct Tls;  // OpenSSL server context, private to the implementation

 private:
  void accept_loop();
  void serve(int fd);
  ScriptedResponse next_response(const ReceivedRequest& request);

  Transport transport_;
  std::unique_ptr<Tls> tls_;
  int listener_ = -1;
  int wake_read_ = -1;
  int wake_write_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  std::deque<ScriptedResponse> queued_;
  std::vector<std::pair<std::string, ScriptedResponse>> routes_;
  ScriptedResponse standing_;
  std::vector<ReceivedRequest> requests_;
  std::size_t connections_ = 0;
  std::size_t tls_failures_ = 0;
  std::set<int> open_fds_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

}  // namespace zenvra::testing
