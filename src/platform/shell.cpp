// The window: GTK 3 and WebKitGTK 4.1. The only file that sees either.

#include "platform/shell.hpp"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>

namespace zenvra::shell {
namespace {

// Owns one GObject reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference the caller already owns and adds none of its own. A borrowed pointer
  // must be given a reference first, or the destructor drops one that belongs to someone else.
  explicit Ref(T* adopted) : object_(adopted) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  Ref& operator=(Ref&& other) noexcept {
    // The old object moves to the source and is released when the source is destroyed, so nothing
    // is unreferenced here and self-assignment changes nothing.
    std::swap(object_, other.object_);
    return *this;
  }
  ~Ref() {
    if (object_ != nullptr) g_object_unref(object_);
  }
  [[nodiscard]] T* get() const { return object_; }

 private:
  T* object_ = nullptr;
};

// GUri is not a GObject and has its own reference count, so Ref, which calls g_object_unref,
// cannot hold it; the same goes for GBytes below.
struct UriDeleter {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

struct BytesDeleter {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using BytesPtr = std::unique_ptr<GBytes, BytesDeleter>;

struct GFreeDeleter {
  void operator()(char* text) const { g_free(text); }
};
using GText = std::unique_ptr<char, GFreeDeleter>;

bool ends_with(std::string_view text, std::string_view suffix) {
  // The size test must come first: for "js" and ".js" the position 2 - 3 would wrap to a huge
  // number and substr would throw.
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// The engine sniffs nothing on a custom scheme and refuses style sheets and
// modules without the right type, so every file carries its own.
const char* content_type(std::string_view path) {
  if (ends_with(path, ".html")) return "text/html; charset=utf-8";
  // Both endings are needed: "app.mjs" does not end in ".js", because an "m" stands before its
  // last two letters. The comparison is case-sensitive, so "APP.JS" falls through to the generic
  // type at the end.
  if (ends_with(path, ".js") || ends_with(path, ".mjs")) return "text/javascript; charset=utf-8";
  if (ends_with(path, ".css")) return "text/css; charset=utf-8";
  if (ends_with(path, ".json")) return "application/json; charset=utf-8";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (ends_with(path, ".png")) return "image/png";
  if (ends_with(path, ".ico")) return "image/x-icon";
  if (ends_with(path, ".woff2")) return "font/woff2";
  return "application/octet-stream";
}

// The running window and what it was built from; lives for the whole of run().
struct Shell {
  // These three refer to the arguments of run(), which blocks until the application ends, so they
  // stay valid for every callback that gets a pointer to this struct.
  const Window& window;
  const Page& page;
  const Options& options;
  MessageHandler handler;
  // Both pointers are borrowed from GTK. They are null until ensure_window has built the window
  // and again once on_window_destroyed has run; a null main_window is the test for "no window".
  GtkWidget* main_window = nullptr;
  WebKitWebView* view = nullptr;

  // Compares parsed parts instead of a text prefix, so a host that merely begins with the page's
  // host does not pass. A null, unparsable or host-less address such as about:blank counts as
  // foreign. GLib gives the scheme in lower case, so page.scheme has to be lower case to match.
  [[nodiscard]] bool is_page_uri(const char* uri) const {
    if (uri == nullptr) return false;
    const UriPtr parsed(g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr));
    if (!parsed) return false;
    const char* scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    return scheme != nullptr && host != nullptr && page.scheme == scheme && page.host == host;
  }

  [[nodiscard]] std::string entry_uri() const { return page.scheme + "://" + page.host + "/" + page.entry; }
};

// Everything needed to answer one page message; the references are released
// on the main thread, which is where the engine's objects may be touched.
struct ReplyTarget {
  // Both pointers are owned references, but the struct has no destructor: copies are plain pointer
  // copies, and deliver_on_main_thread releases the pair. Each target must therefore be delivered
  // exactly once.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

struct Delivery {
  ReplyTarget target;
  std::string text;
  bool rejected;
};

// Settles the page's promise, rejecting it with an error message or resolving it with a string,
// then drops both references of the target. The Delivery itself is deleted afterwards by
// free_delivery.
gboolean deliver_on_main_thread(gpointer data) {
  const auto* delivery = static_cast<const Delivery*>(data);
  if (delivery->rejected) {
    webkit_script_message_reply_return_error_message(delivery->target.reply, delivery->text.c_str());
  } else {
    // The value belongs to the message's own JavaScript context, which is why that context was
    // kept alive alongside the reply. The text is passed as a C string and so ends at its first
    // NUL.
    JSCValue* value = jsc_value_new_string(delivery->target.context, delivery->text.c_str());
    webkit_script_message_reply_return_value(delivery->target.reply, value);
    g_object_unref(value);
  }
  webkit_script_message_reply_unref(delivery->target.reply);
  g_object_unref(delivery->target.context);
  return G_SOURCE_REMOVE;
}

void free_delivery(gpointer data) { delete static_cast<Delivery*>(data); }

// May be called from any thread. When the caller already owns the main context, as a handler
// answering at once does, the delivery runs before this returns; otherwise it is queued for the
// main loop.
void deliver(ReplyTarget target, std::string text, bool rejected) {
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver_on_main_thread,
                             new Delivery{target, std::move(text), rejected}, free_delivery);
}

}  // namespace

// The state behind a Responder, held through a shared pointer. Its destructor runs on whichever
// thread lets go last, which works because answer only hands the target on to the main thread.
struct Responder::Pending {
  explicit Pending(ReplyTarget reply_target) : target(reply_target) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  // A message nobody answered still settles the page's promise.
  ~Pending() { answer("没有收到回答。", true); }

  void answer(std::string text, bool rejected) {
    // The exchange lets exactly one caller through, even when two threads answer together. Later
    // answers are dropped silently, including the destructor's after a normal answer, so the
    // target's references are released only once.
    if (answered.exchange(true)) return;
    deliver(target, std::move(text), rejected);
  }

  ReplyTarget target;
  std::atomic<bool> answered = false;
};

void Responder::resolve(std::string text) const { pending_->answer(std::move(text), false); }
void Responder::reject(std::string message) const { pending_->answer(std::move(message), true); }

namespace {

// Called for a message the page sends on its channel. Returning TRUE tells the engine that the
// reply is taken care of, now or later, so each path out of here must leave a Responder that
// settles it.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // The engine's reply is only borrowed during the signal. This extra reference, like the one
  // taken on the context below, keeps it usable for an answer that comes after this function has
  // returned.
  webkit_script_message_reply_ref(reply);
  const Responder responder(std::make_shared<Responder::Pending>(
      ReplyTarget{reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))}));
  if (!jsc_value_is_string(value)) {
    responder.reject("页面消息必须是文本。");
    return TRUE;
  }
  const GText text(jsc_value_to_string(value));
  // The handler runs on the main thread, so the window stands still until it returns. If nothing
  // holds the Pending once this function ends, its destructor rejects the promise.
  shell->handler(std::string(text.get()), responder);
  return TRUE;
}

void finish_with_error(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  // The engine takes its own copy of the error, so the one made here is freed straight away.
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Serves the page's files from the embedded resources, and nothing else.
void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* shell = static_cast<const Shell*>(data);
  if (!shell->is_page_uri(webkit_uri_scheme_request_get_uri(request))) {
    finish_with_error(request, G_IO_ERROR_PERMISSION_DENIED, "foreign host");
    return;
  }
  // Decoding comes before the checks below, so that an escaped "%2e%2e" is seen as "..". A path
  // that cannot be decoded gives null, is treated as empty and gets the entry page.
  const GText unescaped(g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr));
  std::string path = unescaped ? unescaped.get() : "";
  if (path.empty() || path == "/") path = "/" + shell->page.entry;
  // The test is on plain text, so a file name such as "a..b.js" is turned down as well. The
  // leading slash is needed because the path is appended directly to the resource prefix.
  if (path.front() != '/' || path.find("..") != std::string::npos || path.find("//") != std::string::npos) {
    finish_with_error(request, G_IO_ERROR_INVALID_FILENAME, "bad path");
    return;
  }
  // With the prefix "/app" and the path "/main.js" this looks up "/app/main.js"; the prefix
  // therefore carries no slash at its end.
  const std::string resource = shell->page.resource_prefix + path;
  const BytesPtr bytes(g_resources_lookup_data(resource.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr));
  if (!bytes) {
    finish_with_error(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  // The stream holds its own reference to the bytes, and the response one to the stream, so the
  // local owners may let go when this function returns while the engine is still reading.
  const Ref<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const Ref<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), 200, nullptr);
  // Once headers are set the engine ignores a separately set content type,
  // so the type goes into the same map as the policy.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type(path));
  soup_message_headers_append(headers, "Content-Security-Policy", shell->page.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Keeps the view on the page's own scheme and host. Every path settles the decision itself and
// returns TRUE, which stops the engine's default handling from deciding a second time.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto* shell = static_cast<const Shell*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (shell->is_page_uri(uri)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    // A link or script that wants a new window gets nothing, whatever its address, even one of the
    // page itself.
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // A type the engine cannot display is dropped here and does not become a download.
      if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Null means that no new view is made.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// The engine asks to close the view (a WebDriver session ending, or a script
// allowed to close it): closing the one window ends the program.
void on_close(WebKitWebView*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Destroying the window emits "destroy", so on_window_destroyed clears the pointers and a second
  // close request finds null and does nothing. With its last window gone, the application's main
  // loop ends and run() returns.
  if (shell->main_window != nullptr) gtk_widget_destroy(shell->main_window);
}

void on_window_destroyed(GtkWidget*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  shell->main_window = nullptr;
  shell->view = nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
#ifdef NDEBUG
  // TRUE suppresses the engine's context menu in release builds; debug builds keep it, and with it
  // the entry for the inspector that page_settings enables.
  return TRUE;
#else
  return FALSE;
#endif
}

// Returns a new reference, which the caller has to release.
WebKitSettings* page_settings() {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  return settings;
}

WebKitWebView* build_view(Shell& shell) {
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitUserContentManager* messages = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(messages, shell.page.message_channel.c_str(),
                                                                         nullptr);
  // The signal's detail limits the callback to one channel: for a channel called "bridge" the name
  // becomes "script-message-with-reply-received::bridge". It has to match the name registered just
  // above.
  const std::string signal = "script-message-with-reply-received::" + shell.page.message_channel;
  g_signal_connect(messages, signal.c_str(), G_CALLBACK(on_script_message), &shell);
  WebKitSettings* settings = page_settings();
  // The context, the content manager and the automation flag can be set only while the view is
  // being constructed, hence g_object_new with properties. The view takes its own references to
  // settings and messages, so the local ones are dropped next.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            messages, "settings", settings, "is-controlled-by-automation",
                                            shell.options.automation == Automation::Allowed ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(messages);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &shell);
  g_signal_connect(view, "create", G_CALLBACK(on_create), &shell);
  g_signal_connect(view, "close", G_CALLBACK(on_close), &shell);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &shell);
  return view;
}

// The one window; made on first activation or when a WebDriver session asks
// for a view, whichever comes first.
void ensure_window(Shell& shell, GtkApplication* application) {
  // Makes repeated calls harmless: a second activation or a further request from an automation
  // session finds the existing window and builds nothing.
  if (shell.main_window != nullptr) return;
  GtkWidget* window = gtk_application_window_new(application);
  gtk_widget_set_name(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), shell.window.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), shell.window.width, shell.window.height);
  GdkGeometry limits{};
  limits.min_width = shell.window.min_width;
  limits.min_height = shell.window.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  shell.view = build_view(shell);
  // The new view starts with a floating reference, which the container takes over; from here on
  // the window owns the view and shell.view only borrows it.
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.view));
  webkit_web_view_load_uri(shell.view, shell.entry_uri().c_str());
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &shell);
  gtk_widget_show_all(window);
  shell.main_window = window;
}

void on_activate(GtkApplication* application, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  // Activation can come again when a second copy of the program is started, because a unique
  // application forwards it to the running one. The existing window is then only brought to the
  // front.
  ensure_window(*shell, application);
  gtk_window_present(GTK_WINDOW(shell->main_window));
}

// Carries both things ensure_window needs through the single data pointer of a signal. It lives in
// run(), whose main loop must end before it goes away.
struct AutomationHook {
  Shell* shell;
  GtkApplication* application;
};

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* hook = static_cast<AutomationHook*>(data);
  ensure_window(*hook->shell, hook->application);
  // The session drives the one existing view and gets no view of its own. That view was built with
  // the automation flag set, because this hook is connected only when automation is allowed.
  return hook->shell->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "zenvra-connect");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // Passes the AutomationHook on unchanged, so data must be the hook and not the Shell that the
  // other callbacks receive.
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), data);
}

// ---- The desktop's colour scheme ----
//
// GTK 3 does not read the desktop's light or dark preference by itself; the settings portal
// holds it ("color-scheme": 0 no preference, 1 prefer dark, 2 prefer light). WebKit hands
// GTK's gtk-application-prefer-dark-theme to the page as prefers-color-scheme, so the
// preference is copied there, at start-up and whenever the desktop changes it.

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettingsInterface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr guint32 kPreferDark = 1;
constexpr guint32 kPreferLight = 2;
// Bounds the wait for the portal's answer. The call is asynchronous, so a slow portal delays the
// colour scheme but not the window.
constexpr int kPortalTimeoutMs = 1000;

void apply_color_scheme(GVariant* value) {
  // The portal's Read wraps the value in one variant more than its SettingChanged does.
  GVariant* inner = g_variant_ref(value);
  // Each round trades one owned reference for the next, so exactly one is left to release at the
  // end. A value read at start-up arrives as a variant around uint32 1 and takes one round; a
  // changed one arrives as plain uint32 1 and takes none.
  while (g_variant_is_of_type(inner, G_VARIANT_TYPE_VARIANT)) {
    GVariant* unwrapped = g_variant_get_variant(inner);
    g_variant_unref(inner);
    inner = unwrapped;
  }
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)) {
    const guint32 scheme = g_variant_get_uint32(inner);
    // Without a preference the user's own GTK setting stands.
    if (scheme == kPreferDark || scheme == kPreferLight) {
      g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == kPreferDark ? TRUE : FALSE,
                   nullptr);
    }
  }
  g_variant_unref(inner);
}

void on_color_scheme_read(GObject* source, GAsyncResult* result, gpointer) {
  GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
  // No portal on this desktop: GTK's own settings stand.
  if (reply == nullptr) return;
  GVariant* value = nullptr;
  // Opens the reply's outer variant and returns a new reference to its content, which is why value
  // and reply are released separately.
  g_variant_get(reply, "(v)", &value);
  apply_color_scheme(value);
  g_variant_unref(value);
  g_variant_unref(reply);
}

void on_setting_changed(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
                        gpointer) {
  const gchar* group = nullptr;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  // The "&s" strings point into parameters and must not be freed or kept; the "v" value is a new
  // reference and has to be released, also when the setting is a different one.
  g_variant_get(parameters, "(&s&sv)", &group, &key, &value);
  if (g_strcmp0(group, kAppearance) == 0 && g_strcmp0(key, kColorScheme) == 0) apply_color_scheme(value);
  g_variant_unref(value);
}

// The connection's reference is kept for the life of the process, and the subscription with it.
void follow_desktop_color_scheme() {
  // Without a session bus there is nobody to ask or listen to, and GTK's own settings stay in
  // force.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return;
  // Subscribing before the first read leaves no gap in which a change could be missed. The
  // subscription covers all of the portal's settings, so on_setting_changed picks out the one that
  // matters.
  g_dbus_connection_signal_subscribe(bus, kPortalName, kSettingsInterface, "SettingChanged", kPortalPath, nullptr,
                                     G_DBUS_SIGNAL_FLAGS_NONE, on_setting_changed, nullptr, nullptr);
  g_dbus_connection_call(bus, kPortalName, kPortalPath, kSettingsInterface, "Read",
                         g_variant_new("(ss)", kAppearance, kColorScheme), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, on_color_scheme_read, nullptr);
}

}  // namespace

// Blocks until the window is gone and the main loop has ended. The callbacks get pointers to this
// function's locals, so shell and hook must stay in place for as long as the application runs.
Status run(const Window& window, const Page& page, const Options& options, MessageHandler handler) {
  // Before GTK starts: it derives the window class, and on Wayland the application id, from it.
  g_set_prgname(window.desktop_name.c_str());
  if (!gtk_init_check(nullptr, nullptr)) return fail("无法连接到图形显示（DISPLAY 或 WAYLAND_DISPLAY）。");
  // GTK would capitalise the class; the desktop entry's StartupWMClass names it as it is.
  gdk_set_program_class(window.desktop_name.c_str());
  gtk_window_set_default_icon_name(window.icon_name.c_str());
  // Needs an initialised GTK, because the preference is written to GTK's default settings. The
  // answer to the read arrives only once the main loop is running.
  follow_desktop_color_scheme();
  Shell shell{window, page, options, std::move(handler)};
  WebKitWebContext* context = webkit_web_context_get_default();
  // Must precede the first load, which ensure_window starts on activation: until the scheme is
  // registered the engine has no way to fetch the entry page.
  webkit_web_context_register_uri_scheme(context, page.scheme.c_str(), on_page_request, &shell, nullptr);
  // Has the engine treat the page like one that came over https, so that it does not count as
  // insecure content.
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        page.scheme.c_str());
  // A test session must not join a running copy of the program, nor each other.
  const bool automated = options.automation == Automation::Allowed;
  const GApplicationFlags flags = automated ? G_APPLICATION_NON_UNIQUE : G_APPLICATION_DEFAULT_FLAGS;
  const Ref<GtkApplication> application(gtk_application_new(window.application_id.c_str(), flags));
  g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), &shell);
  AutomationHook hook{&shell, application.get()};
  // Both steps have to happen before the main loop starts, so that a session's request finds
  // automation allowed and the hook connected.
  if (automated) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), &hook);
  }
  std::string program = window.desktop_name;
  char* arguments[] = {program.data(), nullptr};
  // Only the program name is passed, so GApplication sees no options or files and simply
  // activates. The name is copied into a local string because the argument array needs writable
  // characters.
  const int status = g_application_run(G_APPLICATION(application.get()), 1, arguments);
  if (status != 0) return fail("窗口异常结束。");
  return {};
}

}  // namespace zenvra::shell
