/*
 * Runs a small HTTP/1.1 server on the loopback interface, over plain TCP or TLS with certificates
 * made on the spot, and answers requests from a script while recording what it received. The
 * constructor opens the listener and starts an accept thread, which gives each connection a worker
 * thread. A worker does the handshake if there is one, reads one request, picks and sends one
 * response, then closes. The script, the recorded requests, the counters and the set of open
 * sockets are shared between these threads and the test under one mutex. A pipe that becomes
 * readable on destruction ends the waits of the accept thread and the workers, so the destructor
 * can join them.
 */
#include "support/relay_fixture.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <stdexcept>

namespace zenvra::testing {

namespace {

// The free function is a template argument, so the deleter has no state and the pointers below can
// be default-constructed empty. An empty one never calls it.
template <auto Free>
struct Deleter {
  template <class T>
  void operator()(T* pointer) const {
    // Drops a return value, which lets BIO_free, which returns an int, serve here too.
    Free(pointer);
  }
};
using SslContext = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslStream = std::unique_ptr<SSL, Deleter<SSL_free>>;
using PrivateKey = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using Extension = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// Checked before each read of up to 4096 bytes, so a head without its blank line can reach 69632
// bytes before it is refused.
constexpr std::size_t kMaxRequestHead = 65536;

void require(bool condition, const char* what) {
  if (!condition) throw std::runtime_error(std::string("relay fixture: ") + what);
}

PrivateKey new_key() {
  PrivateKey key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key generation failed");
  return key;
}

// No configuration or context is handed to OpenSSL, so `value` must stand on its own, like
// "CA:TRUE", and not refer to the subject or issuer certificate.
void add_extension(X509* certificate, int nid, const char* value) {
  Extension extension(X509V3_EXT_conf_nid(nullptr, nullptr, nid, value));
  require(extension != nullptr, "extension failed");
  // The certificate takes a copy, so `extension` still frees its own object. -1 appends it after
  // the earlier ones.
  X509_add_ext(certificate, extension.get(), -1);
}

// A certificate for `common_name` holding `key`, valid for a day, signed by `issuer_key` in the
// name of `issuer` (itself when there is no issuer).
Certificate new_certificate(const char* common_name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  // The result is still unsigned: `issuer_key` only takes part in the check below. Callers add
  // their extensions and then call `sign`, because the signature covers the extensions.
  Certificate certificate(X509_new());
  require(certificate != nullptr, "X509_new failed");
  // Versions count from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(certificate.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate.get()), serial);
  // Starts a minute in the past, so a small clock difference does not make the certificate "not
  // yet valid".
  X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -60);
  X509_gmtime_adj(X509_getm_notAfter(certificate.get()), 24 * 3600);
  X509_set_pubkey(certificate.get(), key);
  // Points into the certificate, so it must not be freed, and entries added through it change the
  // certificate itself.
  X509_NAME* name = X509_get_subject_name(certificate.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509_set_issuer_name(certificate.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  if (issuer == nullptr && issuer_key != key) require(false, "a self-signed certificate signs with its own key");
  return certificate;
}

void sign(X509* certificate, EVP_PKEY* issuer_key) {
  // X509_sign returns the signature's size, not 1, on success and 0 on failure.
  require(X509_sign(certificate, issuer_key, EVP_sha256()) > 0, "signing failed");
}

SslContext server_context(X509* certificate, EVP_PKEY* key) {
  SslContext context(SSL_CTX_new(TLS_server_method()));
  require(context != nullptr, "SSL_CTX_new failed");
  // The context takes its own references to certificate and key, so callers may free theirs once
  // this function returns.
  require(SSL_CTX_use_certificate(context.get(), certificate) == 1, "use certificate failed");
  require(SSL_CTX_use_PrivateKey(context.get(), key) == 1, "use key failed");
  return context;
}

std::string pem_of(X509* certificate) {
  std::unique_ptr<BIO, Deleter<BIO_free>> out(BIO_new(BIO_s_mem()));
  require(out != nullptr && PEM_write_bio_X509(out.get(), certificate) == 1, "PEM encoding failed");
  char* data = nullptr;
  const long length = BIO_get_mem_data(out.get(), &data);
  // The bytes belong to the BIO, so they are copied before `out` frees it.
  return std::string(data, static_cast<std::size_t>(length));
}

// A certificate for 127.0.0.1 that names the right address but is signed by
// nobody a client trusts: only the trust check can refuse it.
SslContext self_signed_context() {
  const PrivateKey key = new_key();
  const Certificate certificate = new_certificate("127.0.0.1", key.get(), nullptr, key.get(), 1);
  // Clients match an IP address against this extension, not against the common name.
  add_extension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1");
  sign(certificate.get(), key.get());
  return server_context(certificate.get(), key.get());
}

// A certificate authority of the test's own, and a certificate for 127.0.0.1 that it signed:
// trusted exactly where the authority is. The context, and the authority's certificate as PEM.
std::pair<SslContext, std::string> test_authority_context() {
  const PrivateKey authority_key = new_key();
  const Certificate authority =
      new_certificate("Relay fixture test authority", authority_key.get(), nullptr, authority_key.get(), 1);
  // This and the key usage below let a client accept the authority as the signer of another
  // certificate.
  add_extension(authority.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(authority.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  sign(authority.get(), authority_key.get());

  const PrivateKey key = new_key();
  // Serial 2, because the authority gave itself 1 and serials must differ within one issuer.
  const Certificate certificate = new_certificate("127.0.0.1", key.get(), authority.get(), authority_key.get(), 2);
  add_extension(certificate.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(certificate.get(), NID_ext_key_usage, "serverAuth");
  add_extension(certificate.get(), NID_subject_alt_name, "IP:127.0.0.1");
  sign(certificate.get(), authority_key.get());
  // The server presents only its own certificate. The authority's reaches a client solely through
  // the returned PEM text.
  return {server_context(certificate.get(), key.get()), pem_of(authority.get())};
}

bool iequals(std::string_view a, std::string_view b) {
  // The size check comes first because std::equal reads as many characters from `b` as `a` has.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which a plain char above 127 may be,
           // hence the casts.
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

std::string standard_reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 418: return "I'm a teapot";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string hex(std::size_t value) {
  // Room for the 16 digits of a 64-bit value and the terminator. 26 becomes "1a", without a
  // prefix, as a chunk size line needs it.
  char buffer[32];
  const int length = std::snprintf(buffer, sizeof buffer, "%zx", value);
  return std::string(buffer, static_cast<std::size_t>(length));
}

// Ten bytes with a chunk size of 4 go out as chunks of 4, 4 and 2. `chunk_size` must be at least
// 1, or the loop never advances.
std::string chunked(std::string_view body, std::size_t chunk_size, bool finished) {
  std::string wire;
  for (std::size_t at = 0; at < body.size(); at += chunk_size) {
    const std::string_view piece = body.substr(at, chunk_size);
    wire += hex(piece.size()) + "\r\n";
    wire += piece;
    wire += "\r\n";
  }
  // Without this zero-sized last chunk the client must keep waiting for more, which is how a
  // stalled chunked body is made.
  if (finished) wire += "0\r\n\r\n";
  return wire;
}

bool has_header(const HeaderFields& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& field) { return iequals(field.first, name); });
}

std::string response_head(const ScriptedResponse& response) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     (response.reason.empty() ? standard_reason(response.status) : response.reason) + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (response.chunked) {
    // A header from the script wins over the computed one, whatever its value and letter case, so
    // a test can announce a framing of its own.
    if (!has_header(response.headers, "Transfer-Encoding")) head += "Transfer-Encoding: chunked\r\n";
  } else if (!has_header(response.headers, "Content-Length")) {
    // The full body's size, even when `send_response` sends only the start of it and then stalls.
    head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  // `serve` handles one request per connection, so the client is told not to reuse it.
  head += "Connection: close\r\n\r\n";
  return head;
}

ReceivedRequest parse_head(std::string raw_head) {
  ReceivedRequest request;
  std::string_view rest(raw_head);
  bool first = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find("\r\n");
    // Without a further line break `end` is npos, and the line is all that remains.
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
    // The blank line ends the head.
    if (line.empty()) break;
    if (first) {
      request.request_line = std::string(line);
      first = false;
      continue;
    }
    // A line without a colon is kept as a field with the whole line as its name and an empty
    // value.
    const std::size_t colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // Moved last, because `rest` and the views cut from it point into `raw_head`.
  request.raw_head = std::move(raw_head);
  return request;
}

// One accepted connection, plain or TLS, that gives up as soon as the
// fixture is being destroyed.
class Channel {
 public:
  // Borrows the socket, the pipe and the SSL object. `serve` keeps them alive and releases them.
  Channel(int fd, int wake, SSL* ssl) : fd_(fd), wake_(wake), ssl_(ssl) {}

  // Waits for bytes; 0 when the peer left, the fixture stopped, or on error.
  std::size_t read_some(char* buffer, std::size_t capacity) {
    // Bytes that OpenSSL has already decrypted no longer show on the socket, so polling for them
    // could wait forever.
    if (ssl_ == nullptr || SSL_pending(ssl_) == 0) {
      if (!wait_readable()) return 0;
    }
    if (ssl_ != nullptr) {
      const int got = SSL_read(ssl_, buffer, static_cast<int>(capacity));
      return got > 0 ? static_cast<std::size_t>(got) : 0;
    }
    const ssize_t got = ::recv(fd_, buffer, capacity, 0);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
  }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t sent = 0;
      if (ssl_ != nullptr) {
        // SSL_write takes an int length, so one call gets at most 1 MiB and the loop sends the
        // rest.
        sent = SSL_write(ssl_, bytes.data(), static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20)));
      } else {
        // May take only part of the bytes. MSG_NOSIGNAL turns a departed peer into an error here
        // instead of a signal.
        sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      }
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Holds the connection open, discarding anything sent, until the peer
  // closes it or the fixture stops.
  void stall() {
    char sink[4096];
    while (read_some(sink, sizeof sink) > 0) {
    }
  }

 private:
  bool wait_readable() {
    // No timeout: the wait ends with data, a hang-up or the wake pipe.
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    while (true) {
      const int ready = ::poll(fds, 2, -1);
      if (ready < 0 && errno == EINTR) continue;
      // The stop signal is tested before the socket, so a peer that keeps sending cannot hold up
      // destruction.
      if (ready < 0 || (fds[1].revents & POLLIN) != 0) return false;
      // A hang-up or error counts as readable, so that the read that follows reports the end.
      return (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    }
  }

  int fd_;
  int wake_;
  SSL* ssl_;
};

// The request's head and the body its Content-Length announces.
std::optional<ReceivedRequest> read_request(Channel& channel) {
  std::string bytes;
  char buffer[4096];
  // Searches the whole text again after each read, because the blank line may be split between two
  // reads.
  while (bytes.find("\r\n\r\n") == std::string::npos) {
    if (bytes.size() > kMaxRequestHead) return std::nullopt;
    const std::size_t got = channel.read_some(buffer, sizeof buffer);
    if (got == 0) return std::nullopt;
    bytes.append(buffer, got);
  }
  const std::size_t head_end = bytes.find("\r\n\r\n") + 4;
  ReceivedRequest request = parse_head(bytes.substr(0, head_end));
  const std::string length = request.header("Content-Length").value_or("0");
  std::size_t announced = 0;
  // Text that is not a number, or is too large, leaves `announced` at 0, so no further body is
  // awaited.
  std::from_chars(length.data(), length.data() + length.size(), announced);
  // The last read of the head may already hold the start of the body.
  std::string body = bytes.substr(head_end);
  while (body.size() < announced) {
    const std::size_t got = channel.read_some(buffer, sizeof buffer);
    // A peer that leaves before the announced length gives no request at all, so nothing is
    // recorded or answered.
    if (got == 0) return std::nullopt;
    body.append(buffer, got);
  }
  request.body = std::move(body);
  return request;
}

// "POST /v1/messages HTTP/1.1" → "/v1/messages"
std::string_view request_path(const ReceivedRequest& request) {
  // The result points into `request` and must not outlive it. A query string stays part of the
  // path.
  std::string_view line(request.request_line);
  const std::size_t start = line.find(' ');
  if (start == std::string_view::npos) return {};
  line.remove_prefix(start + 1);
  return line.substr(0, line.find(' '));
}

void send_response(Channel& channel, const ScriptedResponse& response) {
  // Raw bytes take precedence over the other settings and go out without a generated head.
  if (response.raw) {
    channel.write_all(*response.raw);
    return;
  }
  if (response.stall_before_headers) {
    channel.stall();
    return;
  }
  if (!channel.write_all(response_head(response))) return;
  // With the body "hello world" and a stall after 5 bytes, an unchunked head announces 11, "hello"
  // is sent, and the client waits for the other 6.
  const bool stalls = response.stall_after_body_bytes.has_value();
  const std::string_view body =
      std::string_view(response.body).substr(0, stalls ? *response.stall_after_body_bytes : std::string::npos);
  const bool sent = response.chunked
                        ? channel.write_all(chunked(body, std::max<std::size_t>(response.chunk_size, 1), !stalls))
                        : channel.write_all(body);
  if (sent && stalls) channel.stall();
}

}  // namespace

struct RelayFixture::Tls {
  // Stays null for plain transport, which `serve` takes as the sign to skip the handshake.
  SslContext context;
  std::string authority_pem;
};

ScriptedResponse ScriptedResponse::json(std::string body, int status) {
  ScriptedResponse response;
  response.status = status;
  response.headers = {{"Content-Type", "application/json"}};
  response.body = std::move(body);
  return response;
}

// Shaped like the real APIs' answers to a one-token "ping".
ScriptedResponse ScriptedResponse::messages_reply(const std::string& model) {
  // `model` is inserted without JSON escaping, so it must not contain quotes or backslashes.
  return json(R"({"id":"msg_01","type":"message","role":"assistant","model":")" + model +
              R"(","content":[{"type":"text","text":"P"}],"stop_reason":"max_tokens","stop_sequence":null,)"
              R"("usage":{"input_tokens":8,"output_tokens":1}})");
}

ScriptedResponse ScriptedResponse::responses_reply(const std::string& model) {
  return json(R"({"id":"resp_01","object":"response","created_at":1760000000,"status":"incomplete",)"
              R"("incomplete_details":{"reason":"max_output_tokens"},"model":")" +
              model +
              R"(","output":[{"type":"message","id":"msg_01","status":"incomplete","role":"assistant",)"
              R"("content":[{"type":"output_text","text":"Pong","annotations":[]}]}],)"
              R"("usage":{"input_tokens":7,"output_tokens":16,"total_tokens":23}})");
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  // With repeated fields the first one wins.
  for (const auto& [field, value] : headers) {
    if (iequals(field, name)) return value;
  }
  return std::nullopt;
}

RelayFixture::RelayFixture(Transport transport) : transport_(transport), tls_(std::make_unique<Tls>()) {
  // A client that hangs up mid-answer must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  // The answer until `respond_with` replaces it, so an unscripted request shows up as an error.
  standing_.status = 500;
  standing_.body = "no scripted response";
  if (transport_ == Transport::SelfSignedTls) tls_->context = self_signed_context();
  if (transport_ == Transport::TlsFromTestAuthority) {
    auto [context, authority_pem] = test_authority_context();
    tls_->context = std::move(context);
    tls_->authority_pem = std::move(authority_pem);
  }

  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  require(listener_ >= 0, "socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, so fixtures can run side by side. getsockname reads
  // the choice back.
  address.sin_port = 0;
  require(::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0, "bind failed");
  require(::listen(listener_, 64) == 0, "listen failed");
  socklen_t length = sizeof address;
  require(::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0, "getsockname failed");
  port_ = ntohs(address.sin_port);
  int wake[2];
  require(::pipe2(wake, O_CLOEXEC) == 0, "pipe failed");
  wake_read_ = wake[0];
  wake_write_ = wake[1];
  // Started last, because the thread uses the listener, the pipe and the TLS context at once.
  // Clients can already connect, as the socket is listening.
  acceptor_ = std::thread([this] { accept_loop(); });
}

RelayFixture::~RelayFixture() {
  // This byte is never read, so the pipe stays readable and one write wakes the accept thread and
  // every waiting channel.
  const char byte = 1;
  (void)!::write(wake_write_, &byte, 1);
  {
    // Unblocks workers that sit inside a TLS handshake or a send.
    std::lock_guard lock(mutex_);
    // Only shut down, not closed: the worker still uses the descriptor and closes it itself.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  // Joined before the workers are collected, so that no new worker can be added afterwards.
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    // Taken out under the lock but joined without it, because a worker needs the mutex to finish
    // and would otherwise deadlock with this thread.
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
  ::close(listener_);
  ::close(wake_read_);
  ::close(wake_write_);
}

std::string RelayFixture::url() const {
  return std::string(transport_ == Transport::Plain ? "http" : "https") + "://127.0.0.1:" + std::to_string(port_);
}

// Empty unless the transport is TlsFromTestAuthority.
const std::string& RelayFixture::authority_pem() const { return tls_->authority_pem; }

void RelayFixture::respond_with(ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  standing_ = std::move(response);
}

void RelayFixture::enqueue(ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  queued_.push_back(std::move(response));
}

void RelayFixture::respond_on(std::string path, ScriptedResponse response) {
  std::lock_guard lock(mutex_);
  // A second call for the same path replaces its answer, so each path has one entry.
  for (auto& [known, answer] : routes_) {
    if (known == path) {
      answer = std::move(response);
      return;
    }
  }
  routes_.emplace_back(std::move(path), std::move(response));
}

std::vector<ReceivedRequest> RelayFixture::requests() const {
  std::lock_guard lock(mutex_);
  // A copy, so the test can inspect it while workers go on recording.
  return requests_;
}

std::size_t RelayFixture::connections() const {
  std::lock_guard lock(mutex_);
  // Counted on accept, so connections whose handshake fails or that send no request are included.
  return connections_;
}

std::size_t RelayFixture::tls_handshake_failures() const {
  std::lock_guard lock(mutex_);
  return tls_failures_;
}

ScriptedResponse RelayFixture::next_response(const ReceivedRequest& request) {
  std::lock_guard lock(mutex_);
  // A route comes first and leaves the queue untouched, then the queue, then the standing answer.
  // With a 429 queued and a standing 200, the first unrouted request gets 429 and the next 200.
  for (const auto& [path, response] : routes_) {
    if (path == request_path(request)) return response;
  }
  if (queued_.empty()) return standing_;
  ScriptedResponse response = std::move(queued_.front());
  queued_.pop_front();
  // Returned by value, so the worker can send it, or stall on it, without holding the mutex.
  return response;
}

void RelayFixture::accept_loop() {
  while (true) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_read_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if ((fds[1].revents & POLLIN) != 0) return;
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Held until the worker is stored, so the destructor sees the socket set and the thread list
    // in a consistent state.
    std::lock_guard lock(mutex_);
    ++connections_;
    open_fds_.insert(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void RelayFixture::serve(int fd) {
  SslStream ssl;
  if (tls_->context != nullptr) {
    ssl.reset(SSL_new(tls_->context.get()));
    if (ssl != nullptr) SSL_set_fd(ssl.get(), fd);
    // Blocks outside the wake pipe's reach. The destructor's shutdown of the socket is what ends a
    // stuck handshake.
    if (ssl == nullptr || SSL_accept(ssl.get()) != 1) {
      ERR_clear_error();
      std::lock_guard lock(mutex_);
      ++tls_failures_;
      // An empty `ssl` makes the code below skip the request and go straight to closing.
      ssl.reset();
    }
  }
  if (transport_ == Transport::Plain || ssl != nullptr) {
    Channel channel(fd, wake_read_, ssl.get());
    if (std::optional<ReceivedRequest> request = read_request(channel)) {
      // Chosen before the request is moved into the record below.
      const ScriptedResponse response = next_response(*request);
      {
        std::lock_guard lock(mutex_);
        // Recorded before the answer is sent, so a test that has received the answer will find its
        // request in `requests()`.
        requests_.push_back(std::move(*request));
      }
      send_response(channel, response);
    }
    // Sends the TLS closing message, so the client can tell a complete end from a cut connection.
    if (ssl != nullptr) SSL_shutdown(ssl.get());
  }
  // Freed while the descriptor is still open. SSL_set_fd leaves closing the descriptor to this
  // function.
  ssl.reset();
  {
    std::lock_guard lock(mutex_);
    // Removed before the close, because the kernel may reuse the number at once and the destructor
    // could then shut down an unrelated descriptor.
    open_fds_.erase(fd);
  }
  ::close(fd);
}

}  // namespace zenvra::testing
