#include "platform/http.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "support/relay_fixture.hpp"
#include "support/temp_home.hpp"

namespace zenvra::http {
namespace {

using testing::RelayFixture;
using testing::ScriptedResponse;
using testing::Transport;
using namespace std::chrono_literals;

// Requests meant to get an answer run under the real time limit; only the stall tests shorten it.
Request request_to(const RelayFixture& server, std::string path = "/v1/models") {
  Request request;
  request.url = server.url() + path;
  return request;
}

TEST(Http, SendsOnlyTheGivenHeadersBesidesHost) {
  RelayFixture server;
  server.respond_with(ScriptedResponse::json("{}"));
  Request request = request_to(server);
  request.headers = {{"Authorization", "Bearer secret"}, {"Accept", "application/json"}};
  const auto response = get(request);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, "{}");
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].request_line, "GET /v1/models HTTP/1.1");
  // libcurl adds Host and, by default, "Accept: */*", which the given Accept
  // replaces; it sends no User-Agent, no Accept-Encoding and no cookies.
  EXPECT_EQ(received[0].raw_head, "GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                      "\r\nAuthorization: Bearer secret\r\nAccept: application/json\r\n\r\n");
}

TEST(Http, PostSendsTheBodyWithOnlyTheGivenHeadersBesidesHostAndLength) {
  RelayFixture server;
  server.respond_with(ScriptedResponse::json(R"({"type":"message"})"));
  Request request = request_to(server, "/v1/messages");
  request.headers = {{"Authorization", "Bearer secret"}, {"content-type", "application/json"}};
  // Large enough that libcurl would otherwise ask "Expect: 100-continue" and wait.
  const std::string body = R"({"input":")" + std::string(2000, 'p') + R"("})";
  const auto response = post(request, body);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"type":"message"})");
  const auto received = server.requests();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].raw_head, "POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                                      "\r\nAuthorization: Bearer secret\r\ncontent-type: application/json\r\n"
                                      "Content-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_EQ(received[0].body, body);
  EXPECT_EQ(server.connections(), 1u);
}

// A POST's caller wants the relay's own explanation of an error; it is read
// only when it arrives whole.
TEST(Http, PostReadsAnErrorAnswersBodyOnlyWhenItArrivesWhole) {
  RelayFixture server;
  ScriptedResponse refused = ScriptedResponse::json(R"({"error":{"message":"no"}})", 404);
  ScriptedResponse stalls = refused;
  stalls.stall_after_body_bytes = 5;
  ScriptedResponse too_large = refused;
  too_large.body = std::string(101, 'x');
  server.enqueue(refused);
  server.enqueue(stalls);
  server.enqueue(too_large);
  Request request = request_to(server, "/v1/responses");
  request.time_limit = 800ms;
  request.max_body_bytes = 100;
  for (const char* expected : {R"({"error":{"message":"no"}})", "", ""}) {
    const auto response = post(request, "{}");
    ASSERT_TRUE(response.has_value());
    EXPECT_EQ(response->status, 404);
    EXPECT_EQ(response->body, expected);
  }
  EXPECT_EQ(server.requests().size(), 3u);
}

TEST(Http, BodyCapIsExactForPlainAndChunkedBodies) {
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "content-length");
    RelayFixture server;
    ScriptedResponse at_cap;
    at_cap.body = std::string(100, 'a');
    at_cap.chunked = chunked;
    at_cap.chunk_size = 7;
    ScriptedResponse over_cap = at_cap;
    over_cap.body += 'a';
    server.enqueue(at_cap);
    server.enqueue(over_cap);
    Request request = request_to(server);
    request.max_body_bytes = 100;
    const auto accepted = get(request);
    ASSERT_TRUE(accepted.has_value());
    EXPECT_EQ(accepted->body.size(), 100u);
    const auto refused = get(request);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Failure::BodyTooLarge);
  }
}

// The answer is the status: the error body is left unread, so a body that
// stalls or never ends changes nothing.
TEST(Http, ErrorStatusIsTheAnswerEvenWhenItsBodyStalls) {
  RelayFixture server;
  ScriptedResponse not_found;
  not_found.status = 404;
  not_found.body = std::string(5000, 'x');
  not_found.stall_after_body_bytes = 10;
  server.respond_with(not_found);
  const auto response = get(request_to(server));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->body, "");
}

TEST(Http, RedirectIsAnAnswerNotFollowed) {
  RelayFixture target;
  RelayFixture server;
  ScriptedResponse redirect;
  redirect.status = 302;
  redirect.headers = {{"Location", target.url() + "/v1/models"}};
  server.respond_with(redirect);
  const auto response = get(request_to(server));
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 302);
  EXPECT_EQ(target.connections(), 0u);
}

TEST(Http, TimeLimitBeforeStatusAndDuringBodyAreTold) {
  RelayFixture server;
  ScriptedResponse silent;
  silent.stall_before_headers = true;
  ScriptedResponse stalls_mid_body;
  stalls_mid_body.body = std::string(1000, 'b');
  stalls_mid_body.stall_after_body_bytes = 500;
  server.enqueue(silent);
  server.enqueue(stalls_mid_body);
  Request request = request_to(server);
  request.time_limit = 800ms;
  EXPECT_EQ(get(request).error(), Failure::TimedOutBeforeStatus);
  EXPECT_EQ(get(request).error(), Failure::BodyReadFailed);
}

TEST(Http, ConnectionClosedMidBodyIsAReadFailure) {
  RelayFixture server;
  ScriptedResponse cut;
  cut.raw = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly a part";
  server.respond_with(cut);
  EXPECT_EQ(get(request_to(server)).error(), Failure::BodyReadFailed);
}

TEST(Http, GarbageInsteadOfAStatusLineIsAFailureBeforeStatus) {
  RelayFixture server;
  ScriptedResponse garbage;
  garbage.raw = "this is not http\r\n\r\n";
  server.respond_with(garbage);
  EXPECT_EQ(get(request_to(server)).error(), Failure::FailedBeforeStatus);
}

TEST(Http, RefusedConnectionIsToldApart) {
  std::string url;
  {
    RelayFixture closed;
    url = closed.url() + "/v1/models";
  }
  Request request;
  request.url = url;
  EXPECT_EQ(get(request).error(), Failure::ConnectionRefused);
}

TEST(Http, SelfSignedCertificateIsRefused) {
  RelayFixture server(Transport::SelfSignedTls);
  server.respond_with(ScriptedResponse::json("{}"));
  const auto response = get(request_to(server));
  ASSERT_FALSE(response.has_value());
  EXPECT_EQ(response.error(), Failure::CertificateRejected);
  EXPECT_EQ(server.connections(), 1u);
  EXPECT_TRUE(server.requests().empty());
}

// The trust store is a bundle that can change after the program was built: an authority added to
// it is trusted (as a company's TLS proxy needs), and one that is not in it is refused, by the
// default store as by another bundle.
TEST(Http, AnAuthorityIsTrustedExactlyWhenItsBundleIsTheStore) {
  RelayFixture server(Transport::TlsFromTestAuthority);
  server.respond_with(ScriptedResponse::json("{}"));
  RelayFixture other(Transport::TlsFromTestAuthority);
  ASSERT_FALSE(server.authority_pem().empty());
  testing::TempHome temp;
  const std::filesystem::path bundle = temp.root() / "authority.pem";
  const std::filesystem::path other_bundle = temp.root() / "other.pem";
  testing::write_file(bundle, server.authority_pem());
  testing::write_file(other_bundle, other.authority_pem());

  Request request = request_to(server);
  EXPECT_EQ(get(request).error(), Failure::CertificateRejected);
  request.ca_bundle = other_bundle;
  EXPECT_EQ(get(request).error(), Failure::CertificateRejected);
  request.ca_bundle = bundle;
  const auto response = get(request);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(server.requests().size(), 1u);

  request.ca_bundle = temp.root() / "missing.pem";
  EXPECT_EQ(get(request).error(), Failure::TrustStoreUnreadable);
}

// Such names never resolve, so the answer needs no resolver, whatever the case or a final dot.
TEST(Http, NamesUnderInvalidAreUnresolved) {
  for (const char* url : {"https://relay.zenvra.invalid/v1/models", "http://RELAY.Invalid./", "https://invalid/"}) {
    Request request;
    request.url = url;
    EXPECT_EQ(get(request).error(), Failure::NameNotResolved) << url;
  }
}

// Schemes that libcurl could speak to the fixture's port if it were let: each must fail without a
// connection ever reaching it.
TEST(Http, OnlyHttpAndHttpsAreSpoken) {
  RelayFixture server;
  server.respond_with(ScriptedResponse::json("{}"));
  const std::string authority = "127.0.0.1:" + std::to_string(server.port());
  for (const std::string& url :
       {"gopher://" + authority + "/", "dict://" + authority + "/d:word", std::string("file:///etc/passwd")}) {
    Request request;
    request.url = url;
    const auto response = get(request);
    ASSERT_FALSE(response.has_value()) << url;
    EXPECT_EQ(response.error(), Failure::FailedBeforeStatus) << url;
  }
  EXPECT_EQ(server.connections(), 0u);
}

TEST(Http, HeaderLineBreaksAreRefusedBeforeAnyConnection) {
  RelayFixture server;
  Request request = request_to(server);
  request.headers = {{"Authorization", "Bearer a\r\nX-Injected: 1"}};
  EXPECT_EQ(get(request).error(), Failure::FailedBeforeStatus);
  EXPECT_EQ(server.connections(), 0u);
}

}  // namespace
}  // namespace zenvra::http
