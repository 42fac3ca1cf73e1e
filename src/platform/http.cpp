#include "platform/http.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__APPLE__)
namespace zenvra::platform::http {
// Generated at build time from the Mozilla root list.
extern const unsigned char kRootCertificates[];
extern const std::size_t kRootCertificatesSize;
}  // namespace zenvra::platform::http
#endif

namespace zenvra::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, ListDeleter>;

bool library_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool is_success(long status) { return status >= 200 && status <= 299; }
bool is_interim(long status) { return status >= 100 && status <= 199; }

// What the callbacks learn while libcurl runs the exchange.
struct Exchange {
  CURL* easy = nullptr;
  bool reads_error_body = false;
  std::size_t max_body_bytes = 0;
  std::string body;
  bool body_too_large = false;
};

// The blank line that closes a header block: unless the caller wants error
// answers' bodies, a final status other than 2xx ends the exchange here, so
// the error answer's body is never read.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  Exchange& exchange = *static_cast<Exchange*>(user);
  if (!exchange.reads_error_body && (line == "\r\n" || line == "\n")) {
    long status = 0;
    curl_easy_getinfo(exchange.easy, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status) && !is_interim(status)) return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  Exchange& exchange = *static_cast<Exchange*>(user);
  const std::size_t length = size * count;
  if (length > exchange.max_body_bytes - exchange.body.size()) {
    exchange.body_too_large = true;
    return 0;
  }
  exchange.body.append(data, length);
  return length;
}

bool safe_header_text(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) == text.npos; }

bool request_is_well_formed(const Request& request) {
  if (request.url.find('\0') != std::string::npos) return false;
  for (const Header& header : request.headers) {
    if (header.name.empty() || header.name.find(':') != std::string::npos) return false;
    if (!safe_header_text(header.name) || !safe_header_text(header.value)) return false;
  }
  return true;
}

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool names_header(const Request& request, std::string_view name) {
  return std::ranges::any_of(request.headers, [&](const Header& header) { return same_name(header.name, name); });
}

// Headers libcurl would add by itself; a line "Name:" with nothing after the
// colon tells it to leave one out.
constexpr std::array<std::string_view, 3> kLibraryDefaults = {"Accept", "Content-Type", "Expect"};

std::expected<HeaderList, Failure> header_list(const Request& request) {
  std::vector<std::string> lines;
  for (const Header& header : request.headers) lines.push_back(header.name + ": " + header.value);
  for (std::string_view name : kLibraryDefaults) {
    if (!names_header(request, name)) lines.push_back(std::string(name) + ":");
  }
  HeaderList list;
  for (const std::string& line : lines) {
    curl_slist* extended = curl_slist_append(list.get(), line.c_str());
    if (extended == nullptr) return std::unexpected(Failure::CannotInitialise);
    (void)list.release();
    list.reset(extended);
  }
  return list;
}

// Whom we trust: a bundle the request names, else the platform's store. On Linux that is
// libcurl's own default, the system bundle (/etc/ssl/certs), so that the distribution's
// updates and an administrator's additions (a company's TLS proxy) count; macOS has no such
// file for OpenSSL to read, so there the built-in Mozilla list is the store.
bool set_trust_store(CURL* easy, const Request& request) {
  bool ok = true;
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  if (!request.ca_bundle.empty()) {
    set(CURLOPT_CAINFO, request.ca_bundle.c_str());
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_PROXY_CAINFO, request.ca_bundle.c_str());
    set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
    return ok;
  }
#if defined(__APPLE__)
  curl_blob roots{};
  roots.data = const_cast<unsigned char*>(zenvra::platform::http::kRootCertificates);
  roots.len = zenvra::platform::http::kRootCertificatesSize;
  roots.flags = CURL_BLOB_NOCOPY;
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_CAINFO_BLOB, &roots);
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAINFO_BLOB, &roots);
#endif
  return ok;
}

// Every option that decides what goes over the wire.
bool configure(CURL* easy, const Request& request, const std::optional<std::string_view>& post_body,
               curl_slist* headers, Exchange& exchange) {
  const long time_limit = static_cast<long>(request.time_limit.count());
  bool ok = set_trust_store(easy, request);
  const auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(easy, option, value) == CURLE_OK; };
  set(CURLOPT_URL, request.url.c_str());
  if (post_body) {
    set(CURLOPT_POST, 1L);
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(post_body->size()));
    // A null pointer would make libcurl read the body from a callback instead.
    set(CURLOPT_POSTFIELDS, post_body->empty() ? "" : post_body->data());
  } else {
    set(CURLOPT_HTTPGET, 1L);
  }
  set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_TIMEOUT_MS, time_limit > 0 ? time_limit : 1L);
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &exchange);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &exchange);
  return ok;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Names under ".invalid" never resolve (RFC 6761); answering for them here keeps a lookup
// from waiting on a resolver that is slow or out of reach.
bool names_invalid_domain(const std::string& url_text) {
  const std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, url_text.c_str(), 0) != CURLUE_OK) return false;
  char* host_text = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host_text, 0) != CURLUE_OK || host_text == nullptr) return false;
  std::string host(host_text);
  curl_free(host_text);
  if (host.ends_with('.')) host.pop_back();
  constexpr std::string_view kInvalid = "invalid";
  if (host.size() < kInvalid.size()) return false;
  const std::string_view last = std::string_view(host).substr(host.size() - kInvalid.size());
  const bool whole_label = host.size() == kInvalid.size() || host[host.size() - kInvalid.size() - 1] == '.';
  return whole_label && same_name(last, kInvalid);
}

// Why no status line arrived, as far as libcurl can tell it.
Failure failure_before_status(CURL* easy, CURLcode outcome) {
  switch (outcome) {
    case CURLE_OPERATION_TIMEDOUT: return Failure::TimedOutBeforeStatus;
    case CURLE_COULDNT_RESOLVE_HOST: return Failure::NameNotResolved;
    case CURLE_PEER_FAILED_VERIFICATION: return Failure::CertificateRejected;
    case CURLE_SSL_CACERT_BADFILE: return Failure::TrustStoreUnreadable;
    case CURLE_COULDNT_CONNECT: {
      // The same code stands for an unreachable network; only the system's error tells them apart.
      long os_error = 0;
      curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error);
      return os_error == ECONNREFUSED ? Failure::ConnectionRefused : Failure::FailedBeforeStatus;
    }
    default: return Failure::FailedBeforeStatus;
  }
}

// The exchange itself: a POST when there is a body to send, a GET otherwise.
std::expected<Response, Failure> perform(const Request& request, const std::optional<std::string_view>& post_body) {
  if (!library_ready()) return std::unexpected(Failure::CannotInitialise);
  if (!request_is_well_formed(request)) return std::unexpected(Failure::FailedBeforeStatus);
  if (names_invalid_domain(request.url)) return std::unexpected(Failure::NameNotResolved);
  const Easy easy(curl_easy_init());
  if (!easy) return std::unexpected(Failure::CannotInitialise);
  std::expected<HeaderList, Failure> headers = header_list(request);
  if (!headers) return std::unexpected(headers.error());

  Exchange exchange;
  exchange.easy = easy.get();
  exchange.reads_error_body = post_body.has_value();
  exchange.max_body_bytes = request.max_body_bytes;
  if (!configure(easy.get(), request, post_body, headers->get(), exchange)) {
    return std::unexpected(Failure::CannotInitialise);
  }

  const CURLcode outcome = curl_easy_perform(easy.get());
  long status = 0;
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);

  // Only a final status line counts as an answer; an interim 1xx followed by
  // a failure is still a failure before the status.
  const bool answered = status != 0 && (outcome == CURLE_OK || !is_interim(status));
  if (!answered) return std::unexpected(failure_before_status(easy.get(), outcome));
  if (!is_success(status)) {
    // A partial error text would be a misleading one: without the whole body
    // the status alone is the answer.
    const bool whole_body = exchange.reads_error_body && outcome == CURLE_OK;
    return Response{status, whole_body ? std::move(exchange.body) : std::string()};
  }
  if (exchange.body_too_large) return std::unexpected(Failure::BodyTooLarge);
  if (outcome != CURLE_OK) return std::unexpected(Failure::BodyReadFailed);
  return Response{status, std::move(exchange.body)};
}

}  // namespace

std::expected<Response, Failure> get(const Request& request) { return perform(request, std::nullopt); }

std::expected<Response, Failure> post(const Request& request, std::string_view body) { return perform(request, body); }

}  // namespace zenvra::http
