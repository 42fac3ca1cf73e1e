// The real window, driven through WebKitWebDriver over plain HTTP on loopback.
// Needs a display (the test run provides one under Xvfb) and the built program.

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "platform/json.hpp"
#include "support/child.hpp"
#include "support/temp_home.hpp"

namespace zenvra::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// SetUp looks for this file and skips the test when it is absent, so a machine without the driver
// reports skipped tests instead of failures.
constexpr const char* kDriverPath = "/usr/bin/WebKitWebDriver";
// Kept well above the 30000 ms script and page load limits given to the session. A stuck script or
// load then comes back as the driver's own error, with its text, before curl gives up on the
// request.
constexpr long kRequestTimeLimitSeconds = 90;

// A port on loopback that was free a moment ago.
int free_loopback_port() {
  const testing::Fd socket_fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The zeroed address leaves the port at 0, which asks the kernel to pick an unused one;
  // getsockname then reads back the choice.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The -1 is caught by the ASSERT_GT in SetUp, before any driver is started.
  if (::bind(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return -1;
  socklen_t length = sizeof address;
  ::getsockname(socket_fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

// An HTTP server on 127.0.0.1 that answers everything permissively and counts
// who came: anything the page reaches here got past the page's policy.
class LoopbackServer {
 public:
  LoopbackServer() : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int reuse = 1;
    ::setsockopt(listener_.get(), SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // From listen onwards the kernel queues connections, so the port is reachable as soon as the
    // constructor returns, even if the thread has not got to accept4 yet.
    if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 16) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    socklen_t length = sizeof address;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last: port_ is already written, so it needs no lock, and the throw above cannot
    // leave a running thread behind.
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    ::shutdown(listener_.get(), SHUT_RDWR);  // wakes the accept below
    // The join has to finish before the members go away, because serve() still uses listener_ and
    // connections_, and destroying a joinable std::thread ends the process.
    thread_.join();
  }

  [[nodiscard]] int port() const { return port_; }
  [[nodiscard]] std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  [[nodiscard]] int connections() const { return connections_; }

 private:
  // Handles one client at a time, start to finish, until accept4 fails. The shutdown in the
  // destructor causes that failure, and it is how the loop ends.
  void serve() {
    for (;;) {
      const testing::Fd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (client.get() < 0) return;
      // Counted on accept, before anything is read, so a connection that never sends a usable HTTP
      // request still shows up in connections().
      ++connections_;
      // A single read takes in the request and its content is ignored: every path and method gets
      // the same answer.
      char buffer[4096];
      (void)::read(client.get(), buffer, sizeof buffer);
      // The wildcard Access-Control-Allow-Origin header matters: without it a cross-origin fetch
      // would fail by the browser's ordinary rules, and the test could not tell that from a block
      // by the page's policy. Content-Length must stay equal to the body, 7 for "reached".
      const std::string answer =
          "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nAccess-Control-Allow-Origin: *\r\n"
          "Content-Length: 7\r\nConnection: close\r\n\r\nreached";
      (void)::write(client.get(), answer.data(), answer.size());
    }
  }

  testing::Fd listener_;
  int port_ = 0;
  // Incremented on the server thread while the test thread reads it, hence atomic.
  std::atomic<int> connections_ = 0;
  std::thread thread_;
};

// libcurl objects must be released by libcurl's own functions, so these deleters let unique_ptr
// free them on every return path of request().
struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// libcurl may call this several times for one answer, so it appends. Returning a number other than
// the bytes handed over would make curl abort the transfer with a write error.
std::size_t collect(char* data, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(data, size * count);
  return size * count;
}

std::string decode_base64(const std::string& text) {
  // Base64 comes in groups of four characters. The check also guarantees that the last two
  // characters, examined below for padding, exist.
  if (text.size() < 4 || text.size() % 4 != 0) return {};
  std::string bytes(text.size() / 4 * 3, '\0');
  const int length =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                      reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (length < 0) return {};
  // EVP_DecodeBlock counts padding as decoded zero bytes, so one byte is dropped for each trailing
  // '='. For "TQ==" the buffer is 3 bytes, the call returns 3, two '=' are found, and 1 byte
  // remains.
  bytes.resize(static_cast<std::size_t>(length) -
               static_cast<std::size_t>(std::count(text.end() - 2, text.end(), '=')));
  return bytes;
}

// The W3C WebDriver protocol, just the commands these tests use.
class WebDriver {
 public:
  explicit WebDriver(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  // The "value" member of the answer, or the driver's error text.
  Result<json::Value> request(const char* method, const std::string& path,
                              const std::optional<json::Value>& body = std::nullopt) const {
    const std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    const std::unique_ptr<curl_slist, HeaderListDeleter> headers(
        curl_slist_append(nullptr, "Content-Type: application/json; charset=utf-8"));
    const std::string url = base_ + path;
    const std::string payload = body ? json::dump_compact(*body) : std::string();
    std::string received;
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    // Bypasses any proxy named in the environment, which could not reach this machine's loopback.
    curl_easy_setopt(curl.get(), CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, kRequestTimeLimitSeconds);
    // Keeps libcurl from using signals for its timeouts, which do not mix well with a process that
    // runs threads.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &received);
    if (body) {
      // libcurl keeps only the pointer, so payload must stay alive and unchanged until
      // curl_easy_perform returns.
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    const CURLcode code = curl_easy_perform(curl.get());
    if (code != CURLE_OK) return fail(std::string("driver unreachable: ") + curl_easy_strerror(code));
    auto answer = json::parse(received);
    // The HTTP status is not consulted; success is judged from the body alone. {"value":null} is a
    // success that yields null, while a value object holding an "error" key becomes a failure
    // carrying the whole object as text.
    if (!answer || !answer->is_object() || !answer->contains("value")) return fail("driver answered: " + received);
    json::Value value = answer->at("value");
    if (value.is_object() && value.contains("error")) return fail(json::dump_compact(value));
    return value;
  }

 private:
  std::string base_;
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    // A skip or a failed assertion returns from SetUp at once, but GoogleTest still runs TearDown,
    // which therefore has to cope with a fixture that is only partly set up.
    if (display == nullptr || *display == '\0') GTEST_SKIP() << "no display";
    if (!fs::exists(testing::program_path())) GTEST_SKIP() << "the window executable is not built";
    if (!fs::exists(kDriverPath)) GTEST_SKIP() << "WebKitWebDriver is not installed";

    // The icon where an installation for this user would put it, so that the window can show it.
    const fs::path icon = home_ / ".local/share/icons/hicolor/128x128/apps/zenvra-connect.png";
    fs::create_directories(icon.parent_path());
    fs::copy_file(fs::path(ZENVRA_SOURCE_DIR) / "icons/128x128.png", icon);
    // The driver starts the program, which inherits the driver's environment.
    std::vector<std::string> environment = testing::base_environment(home_);
    // The window needs these to reach the X server. A variable that is unset is left out of the
    // list, not passed on as empty.
    for (const char* name : {"DISPLAY", "XAUTHORITY"}) {
      if (const char* value = std::getenv(name)) environment.push_back(std::string(name) + "=" + value);
    }
    const int port = free_loopback_port();
    ASSERT_GT(port, 0);
    driver_process_.emplace(std::vector<std::string>{kDriverPath, "--port=" + std::to_string(port), "--host=local"},
                            environment);
    driver_.emplace(port);
    // The driver needs time to start listening, so the session request must not be sent before
    // /status reports ready.
    ASSERT_TRUE(wait_until_driver_ready());

    const auto session = driver_->request("POST", "/session", capabilities());
    ASSERT_TRUE(session.has_value()) << session.error();
    // Becomes the prefix that command() puts before each path. It stays empty until a session
    // exists, which TearDown relies on.
    session_ = "/session/" + session->at("sessionId").get<std::string>();
    // The same limits as in capabilities(), in milliseconds; change both together. An implicit
    // wait of 0 means element lookups do not wait.
    const auto limits = command("POST", "/timeouts", parse(R"({"script":30000,"pageLoad":30000,"implicit":0})"));
    ASSERT_TRUE(limits.has_value()) << limits.error();
  }

  void TearDown() override {
    // The session is ended while the driver is still running to answer. An empty session_ may mean
    // that driver_ was never created, so the check also guards the dereference.
    if (!session_.empty()) (void)driver_->request("DELETE", session_);
    driver_process_.reset();
  }

  // Malformed text turns into a null value instead of an exception, so a typing error in an
  // expected literal shows up as a failed comparison with null.
  static json::Value parse(std::string_view text) { return json::parse(text).value_or(json::Value()); }

  static json::Value capabilities() {
    json::Value options = json::Value::object();
    options["binary"] = testing::program_path().string();
    options["args"] = json::Value::array({"--automation"});
    json::Value always = json::Value::object();
    always["webkitgtk:browserOptions"] = options;
    always["timeouts"] = parse(R"({"script":30000,"pageLoad":30000,"implicit":0})");
    json::Value body = json::Value::object();
    body["capabilities"] = json::Value::object();
    body["capabilities"]["alwaysMatch"] = always;
    return body;
  }

  bool wait_until_driver_ready() const {
    // Up to 300 tries with 100 ms between them, so at least 30 seconds of waiting. A refused
    // connection simply counts as not ready yet.
    for (int attempt = 0; attempt < 300; ++attempt) {
      const auto status = driver_->request("GET", "/status");
      if (status && status->value("ready", false)) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  Result<json::Value> command(const char* method, const std::string& path,
                              const std::optional<json::Value>& body = std::nullopt) const {
    return driver_->request(method, session_ + path, body);
  }

  // Runs an async function body in the page; `done` is its completion callback.
  json::Value run_async(const std::string& body) const {
    json::Value request = json::Value::object();
    // The protocol appends the callback as the last argument, so it is taken from the end whatever
    // args holds. A body that never calls done runs into the 30 second script limit and comes back
    // as an error.
    request["script"] = "const done = arguments[arguments.length - 1];\n" + body;
    request["args"] = json::Value::array();
    const auto result = command("POST", "/execute/async", request);
    // EXPECT is used because ASSERT needs a function returning void. The test carries on with a
    // null value after the failure is recorded.
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    return result.value_or(json::Value());
  }

  json::Value run_sync(const std::string& body) const {
    json::Value request = json::Value::object();
    // Here the body hands its result back with a plain return statement, and a promise callback is
    // not supplied.
    request["script"] = body;
    request["args"] = json::Value::array();
    const auto result = command("POST", "/execute/sync", request);
    EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
    return result.value_or(json::Value());
  }

  // Calls the bridge and reports how the call settled.
  json::Value invoke(const std::string& command_name, const std::string& args_literal) const {
    // Both parts are pasted into the script as source: args_literal is a JavaScript expression,
    // and command_name lands between single quotes, so it must contain none. Success gives
    // {"ok":value}. For a rejection, typeof tells a plain string from an Error object, which would
    // report "object".
    return run_async(R"(import('./bridge.js').then(bridge => bridge.invoke(')" + command_name + "', " + args_literal +
                     R"()).then(
      value => done({ ok: value }),
      failure => done({ rejectedWith: typeof failure, message: String(failure) }));)");
  }

  // Must stay declared before home_, whose initialiser reads it. Members are destroyed in reverse
  // order, so the driver also goes before the temporary home it runs in.
  const testing::TempHome temp_;
  const fs::path home_ = temp_.home();
  std::optional<testing::Background> driver_process_;
  std::optional<WebDriver> driver_;
  std::string session_;
};

TEST_F(Window, ShowsTheEmbeddedPageUnderTheProgramsOwnScheme) {
  EXPECT_EQ(command("GET", "/url").value_or(json::Value()), "zenvra://app/index.html");
  EXPECT_EQ(command("GET", "/title").value_or(json::Value()), "Zenvra Zizadaz");
  const auto rect = command("GET", "/window/rect");
  ASSERT_TRUE(rect.has_value()) << rect.error();
  EXPECT_EQ(rect->at("width"), 740);
  EXPECT_EQ(rect->at("height"), 800);
  // Asks for less than the window allows: 200 by 300 must come back as 380 by 620, which pins the
  // minimum size. The normal size is restored afterwards, before the screenshot.
  const auto shrunk = command("POST", "/window/rect", parse(R"({"width":200,"height":300})"));
  ASSERT_TRUE(shrunk.has_value()) << shrunk.error();
  EXPECT_EQ(shrunk->at("width"), 380) << *shrunk;
  EXPECT_EQ(shrunk->at("height"), 620) << *shrunk;
  ASSERT_TRUE(command("POST", "/window/rect", parse(R"({"width":740,"height":800})")).has_value());
  // The custom scheme has to count as a secure context and offer local storage, neither of which a
  // browser engine grants to an arbitrary scheme by default.
  EXPECT_EQ(run_sync("return [window.isSecureContext, typeof localStorage.setItem];"), parse(R"([true,"function"])"));

  const auto screenshot = command("GET", "/screenshot");
  ASSERT_TRUE(screenshot.has_value()) << screenshot.error();
  ASSERT_TRUE(screenshot->is_string());
  const std::string png = decode_base64(screenshot->get<std::string>());
  // These are the eight signature bytes of a PNG file. A failed decode gives an empty string and
  // fails here as well.
  EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
  // Kept for a person to look at.
  std::ofstream("/tmp/zenvra-window.png", std::ios::binary) << png;
}

// The desktop matches a window to its desktop entry by the window's class, and shows the icon
// the window names; both must be the entry's "zenvra-connect".
TEST_F(Window, CarriesTheDesktopEntrysClassAndIcon) {
  // DISPLAY cannot be null here, because SetUp skips the test when it is unset.
  std::vector<std::string> environment{"PATH=/usr/bin:/bin", std::string("DISPLAY=") + std::getenv("DISPLAY")};
  if (const char* authority = std::getenv("XAUTHORITY")) environment.push_back(std::string("XAUTHORITY=") + authority);
  const auto tree = testing::run_to_end({"/usr/bin/xwininfo", "-root", "-tree"}, environment);
  ASSERT_EQ(tree.exit_status, 0) << tree.err;
  std::istringstream lines(tree.out);
  std::string window_id;
  for (std::string line; std::getline(lines, line);) {
    // xwininfo prints a window as its id, the quoted title, a colon, then the instance and class
    // names in parentheses. Matching the title together with `": (` finds the line, and the id is
    // its first word.
    if (line.find("\"Zenvra Zizadaz\": (") == std::string::npos) continue;
    EXPECT_NE(line.find("(\"zenvra-connect\" \"zenvra-connect\")"), std::string::npos) << line;
    std::istringstream(line) >> window_id;
  }
  ASSERT_FALSE(window_id.empty()) << tree.out;
  // The length limit keeps xprop from printing all the pixel data; the start of the property is
  // enough to show that it is set.
  const auto icon = testing::run_to_end({"/usr/bin/xprop", "-id", window_id, "-len", "16", "_NET_WM_ICON"}, environment);
  ASSERT_EQ(icon.exit_status, 0) << icon.err;
  EXPECT_TRUE(icon.out.starts_with("_NET_WM_ICON(CARDINAL) = ")) << icon.out;
}

TEST_F(Window, CommandsRoundTripThroughTheBridge) {
  // Compares the sorted export names, so adding or removing an export of bridge.js fails here.
  EXPECT_EQ(run_async("import('./bridge.js').then(bridge => done([Object.keys(bridge).sort(), bridge.inShell()]));"),
            parse(R"([["inShell","invoke"],true])"));
  // Answered from the worker that runs the file commands.
  EXPECT_EQ(invoke("import_config", R"({ input: { discoveryId: "1-1", selectedModels: ["m"], defaultModel: "m" } })"),
            parse(R"({"rejectedWith":"string","message":"请先获取可用模型。"})"));
  // The client and review id are given, so the answer must name the one argument left out.
  EXPECT_EQ(invoke("restore_config", R"({ client: "claude", reviewId: "r" })"),
            parse(R"({"rejectedWith":"string","message":"缺少参数：overwriteModified。"})"));
  EXPECT_EQ(invoke("launch_rockets", "{}"),
            parse(R"({"rejectedWith":"string","message":"未知的命令：launch_rockets。"})"));
  // app_status is answered from a worker; both answers keep their keys in the backend's order.
  EXPECT_EQ(run_async(R"(import('./bridge.js')
      .then(bridge => Promise.all([bridge.invoke('app_status'), bridge.invoke('restore_points')]))
      .then(([status, points]) => done([
        Object.keys(status),
        Object.keys(status.clients[0]),
        status.clients.map(card => card.client),
        points.map(point => point.client),
      ]), failure => done(String(failure)));)"),
            parse(R"([["sandbox","clients"],
                      ["client","hasBackup","pending","configExists","configPath","compatibility"],
                      ["codex-desktop","codex","claude-desktop","claude","claude-vscode"],
                      ["claude-desktop","claude","claude-vscode","codex"]])"));

  // Many calls in flight at once each get their own answer.
  EXPECT_EQ(run_async(R"(import('./bridge.js').then(bridge => Promise.allSettled([
      bridge.invoke('import_config', { input: { discoveryId: 'a', selectedModels: ['m'], defaultModel: 'm' } }),
      bridge.invoke('app_status', { extra: 1 }),
      bridge.invoke('app_status'),
      bridge.invoke('restore_points', { client: 'codex' }),
    ])).then(results => done(results.map(result => result.status === 'rejected' ? result.reason : 'answered'))))"),
            parse(R"(["请先获取可用模型。","不支持的参数：extra。","answered","不支持的参数：client。"])"));

  // The channel survives a reload of the page.
  ASSERT_TRUE(command("POST", "/refresh", json::Value::object()).has_value());
  // The refresh discards the page's script state, so this import loads bridge.js anew and has to
  // connect to the backend again.
  EXPECT_EQ(invoke("import_config", R"({ input: { discoveryId: "x", selectedModels: ["m"], defaultModel: "m" } })"),
            parse(R"({"rejectedWith":"string","message":"请先获取可用模型。"})"));
}

TEST_F(Window, ThePolicyBlocksInlineScriptsAndEveryOtherOrigin) {
  const LoopbackServer server;
  // The violation listener is registered before the first attempt so that no event is missed. Each
  // network attempt turns its failure into a string instead of rejecting, so Promise.all waits for
  // all three and outcomes keeps the order fetch, image, socket.
  const json::Value blocked = run_async(R"(
    const violations = [];
    document.addEventListener('securitypolicyviolation', event => violations.push(event.effectiveDirective));
    const inline = document.createElement('script');
    inline.textContent = 'window.inlineRan = true;';
    document.head.appendChild(inline);
    let evaluated;
    try {
      evaluated = eval('"ran"');
    } catch (error) {
      evaluated = error.name;
    }
    const target = ')" + server.origin() +
                                        R"(';
    const fetched = fetch(target + '/fetch').then(() => 'reached', error => error.name);
    const image = new Promise(settle => {
      const img = new Image();
      img.onload = () => settle('reached');
      img.onerror = () => settle('blocked');
      img.src = target + '/image.png';
    });
    const socket = new Promise(settle => {
      try {
        const ws = new WebSocket(target.replace('http', 'ws') + '/socket');
        ws.onopen = () => settle('reached');
        ws.onerror = () => settle('blocked');
      } catch (error) {
        settle(error.name);
      }
    });
    Promise.all([fetched, image, socket]).then(outcomes => done({
      inlineRan: window.inlineRan === true,
      evaluated,
      outcomes,
      directives: [...new Set(violations)].sort(),
    }));)");
  EXPECT_EQ(blocked.at("inlineRan"), false);
  // Had eval been allowed, this would be "ran", the value of the evaluated string.
  EXPECT_EQ(blocked.at("evaluated"), "EvalError");
  // The socket is refused by its constructor, the others fail as unreachable.
  EXPECT_EQ(blocked.at("outcomes"), parse(R"(["TypeError","blocked","SecurityError"])")) << blocked;
  const json::Value& directives = blocked.at("directives");
  // Only the presence of these two is required; the list may hold other directives, and repeats
  // were already removed by the Set.
  for (const char* directive : {"connect-src", "script-src-elem"}) {
    EXPECT_NE(std::find(directives.begin(), directives.end(), directive), directives.end()) << blocked;
  }
  // Checked on the receiving side, so it holds whatever the page itself reported about each
  // attempt.
  EXPECT_EQ(server.connections(), 0);
}

TEST_F(Window, RefusesToNavigateAwayOrOpenWindows) {
  const LoopbackServer server;
  // stillHere lives on the window object, so it would vanish if another document replaced this
  // one. The loop below reads it to show that the page was never reloaded.
  const json::Value opened = run_sync(R"(
    window.stillHere = 'yes';
    const popup = window.open(')" + server.origin() +
                                      R"(/popup');
    return popup === null;)");
  EXPECT_EQ(opened, true);
  // A refused navigation leaves no trace of its own, so each one is followed by a bridge call made once the
  // navigation has started: the call travels to the main loop behind the navigation's policy request, so its
  // answer proves the request was decided. A navigation let through would by then be loading, and the driver
  // waits for a load in progress before it tells the URL.
  for (const std::string& target : {server.origin() + "/away", std::string("zenvra://elsewhere/index.html")}) {
    // done is called only from the catch: import_config is rejected because no models were fetched
    // in this session, and that rejection is the expected answer. The zero timeout lets the
    // navigation start before the call is sent.
    EXPECT_EQ(run_async(R"(import('./bridge.js').then(bridge => {
        location.href = ')" + target + R"(';
        setTimeout(() => bridge.invoke('import_config', { input: { discoveryId: 'x', selectedModels: ['m'],
                                                                   defaultModel: 'm' } })
          .catch(() => done([location.href, window.stillHere])), 0);
      });)"),
              parse(R"(["zenvra://app/index.html","yes"])"))
        << target;
    // Asks the driver as well, so the result does not rest on the page's own view of its location.
    EXPECT_EQ(command("GET", "/url").value_or(json::Value()), "zenvra://app/index.html") << target;
  }
  EXPECT_EQ(command("GET", "/url").value_or(json::Value()), "zenvra://app/index.html");
  // Covers the popup and the navigation together: neither got as far as opening a connection.
  EXPECT_EQ(server.connections(), 0);
}

}  // namespace
}  // namespace zenvra::desktop
