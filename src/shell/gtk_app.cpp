/*
 * Runs the app's windows, each a GTK window around a WebKit view, and carries calls and events
 * between their pages and the native side. A page call arrives as a script message or as a request
 * on the app scheme, is checked against the window's token and goes to the dispatcher; the answer
 * is brought back to the event-loop thread before WebKit is touched. Window operations from other
 * threads take the same way through sync or post. App::run creates the windows hidden, runs the
 * setup hook inside the loop and then shows them. Quitting goes through finish, which closes the
 * views and waits for WebKit's processes before it ends this one.
 */
#include "shell/gtk_app.h"

#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <X11/Xlib-xcb.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <xcb/shape.h>
// Xlib names a type by macro; the shell has its own Status.
#undef Status
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "common/text.h"
#include "platform/dialogs.h"
#include "platform/file_shell.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "shell/clipboard.h"
#include "shell/embedded.h"

namespace q::shell {

namespace {

using json = nlohmann::json;

constexpr const char* kBridgeName = "quorins";
// Must stay in lower case: on_bridge_request lowers each header name and compares it with this
// one, to keep the token out of the headers a command sees.
constexpr const char* kTokenHeader = "x-quorins-token";
// Says whether a body is "json", "bytes" or "fail". Command answers, failures among them, have
// status 200, so the page has to read this header to tell them apart.
constexpr const char* kAnswerHeader = "x-quorins-answer";
constexpr const char* kInvokePrefix = "/__invoke/";
constexpr const char* kBytesPrefix = "/__bytes/";
// How long quitting waits for WebKit to put the pages' storage on disk, in milliseconds. The
// wait ends as soon as the writer has; a busy machine may need several seconds.
constexpr gint64 kStorageWait = 10000;
// In milliseconds as well: how long quitting waits for the pages' processes to end before it goes
// on without them.
constexpr gint64 kPagesWait = 3000;
// Byte answers to JSON calls held for the page to fetch; the oldest goes first past this.
constexpr size_t kMaxTickets = 64;
// A page whose web process ended is loaded again, unless this many ended within the span: then
// the person is told, and decides.
constexpr size_t kPageDeaths = 3;
// In microseconds, the unit of g_get_monotonic_time, which page_died compares it with.
constexpr gint64 kPageDeathSpan = 60 * G_USEC_PER_SEC;

// Runs a heap std::function on the default main context.
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  // Removing the source makes the call happen once; GLib then frees the function through
  // free_posted.
  return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
void post(std::function<void()> fn) {
  // The source is attached to the default main context, which GLib allows from any thread. The
  // priority is that of ordinary events rather than the lower idle default, so a busy interface
  // does not hold answers back. The function is queued even when called on the main thread, so it
  // runs after the current handler has returned.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

// By default dump throws on text that is not valid UTF-8; here the bad bytes are replaced, so an
// answer or event can still be sent.
std::string json_text(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }

GInputStream* stream_of(std::string bytes) {
  // The string is moved to the heap before its address is taken, so the pointer stays good after
  // this function returns. GBytes owns the string from then on, and the stream holds its own
  // reference to the GBytes.
  auto* held = new std::string(std::move(bytes));
  GBytes* b = g_bytes_new_with_free_func(held->data(), held->size(),
                                         [](gpointer p) { delete static_cast<std::string*>(p); }, held);
  GInputStream* s = g_memory_input_stream_new_from_bytes(b);
  g_bytes_unref(b);
  return s;
}

std::string unescape(const char* s) {
  gchar* u = g_uri_unescape_string(s, nullptr);
  // GLib gives null for a broken escape such as "%zz" and for an encoded NUL. Both become an empty
  // text, which serve_embedded reads as the index page.
  if (!u) return {};
  std::string out(u);
  g_free(u);
  return out;
}

// Min = max size: the window manager lets nobody but the app change it.
void fix_size(GtkWindow* gw, int width, int height) {
  GdkGeometry g{};
  g.min_width = g.max_width = std::max(1, width);
  g.min_height = g.max_height = std::max(1, height);
  gtk_window_set_geometry_hints(gw, nullptr, &g, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Answers a custom-scheme request with bytes, a status and headers.
void answer(WebKitURISchemeRequest* req, int status, const std::string& mime, std::string body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  // The size is taken before the body is moved into the stream.
  const auto size = gint64(body.size());
  GInputStream* s = stream_of(std::move(body));
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(s, size);
  g_object_unref(s);
  webkit_uri_scheme_response_set_status(r, guint(status), nullptr);
  webkit_uri_scheme_response_set_content_type(r, mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", mime.c_str());
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
}

std::string header_of(SoupMessageHeaders* h, const char* name) {
  if (!h) return {};
  const char* v = soup_message_headers_get_one(h, name);
  return v ? v : "";
}

// The event hub of each app page: the window label, the call token and the listener table.
// Defined at document start in top frames only, and only on the app origin. `test`: the app
// runs for the tests ("--test-commands").
std::string hub_script(const std::string& label, const std::string& token, bool test,
                       const std::string& site_base, const std::string& model_base, const std::string& relay_url,
                       const std::array<std::string, 3>& play_bases, bool software_gl) {
  // The values are put in as JSON texts, which are also valid script literals, so a quote in a
  // label cannot end the string early. listen wraps each function in its own box: registering one
  // function twice makes two entries, and each returned closure removes only its own. deliver
  // walks a copy of the set, so a listener may remove itself while it runs, and an error is thrown
  // again from a microtask so that the other listeners still get the event.
  return "(() => {\n"
         "  if (window.top !== window || location.protocol + '//' + location.host !== " + json_text(std::string(kAppOrigin)) + ") return;\n"
         "  const label = " + json_text(label) + ", token = " + json_text(token) + ";\n"
         "  const listeners = new Map();\n"
         "  const hub = Object.freeze({\n"
         "    label, token, test: " + std::string(test ? "true" : "false") + ",\n"
         "    siteBase: " + json_text(site_base) + ",\n"
         "    modelBase: " + json_text(model_base) + ",\n"
         "    relayUrl: " + json_text(relay_url) + ",\n"
         "    radioMirrors: " + json_text(play_bases[0]) + ",\n"
         "    alertsBase: " + json_text(play_bases[1]) + ",\n"
         "    videoBase: " + json_text(play_bases[2]) + ",\n"
         "    softwareGL: " + std::string(software_gl ? "true" : "false") + ",\n"
         "    listen(event, fn) {\n"
         "      let set = listeners.get(event);\n"
         "      if (!set) listeners.set(event, (set = new Set()));\n"
         "      const box = { fn };\n"
         "      set.add(box);\n"
         "      return () => { set.delete(box); };\n"
         "    },\n"
         "    deliver(event, text) {\n"
         "      const set = listeners.get(event);\n"
         "      if (!set || set.size === 0) return;\n"
         "      let payload;\n"
         "      try { payload = JSON.parse(text); } catch { return; }\n"
         "      for (const box of [...set]) {\n"
         "        try { box.fn({ event, payload }); } catch (e) { queueMicrotask(() => { throw e; }); }\n"
         "      }\n"
         "    },\n"
         "  });\n"
         "  Object.defineProperty(window, '__quorins', { value: hub });\n"
         "})();\n";
}

bool is_app_uri(const char* uri) {
  if (!uri) return false;
  const std::string u(uri), origin = std::string(kAppOrigin);
  // The character after the origin decides. Without that test, a longer host name that merely
  // begins with the origin's text would pass as the app.
  return u.size() >= origin.size() && u.compare(0, origin.size(), origin) == 0 &&
         (u.size() == origin.size() || u[origin.size()] == '/' || u[origin.size()] == '?' || u[origin.size()] == '#');
}

bool is_outside_link(const char* uri) {
  if (!uri) return false;
  // These are the only addresses handed to the person's browser; a link with any other scheme is
  // not opened there.
  return starts_with(uri, "https://") || starts_with(uri, "http://") || starts_with(uri, "mailto:");
}

}  // namespace

// One window with its web view.
struct Win {
  App::Impl* app = nullptr;
  std::string label;
  std::string page;
  // Made once in create_window and written into the hub script, so it stays the same when the page
  // is loaded again. on_message and on_bridge_request refuse calls without it.
  std::string token;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  // Set by allow_media and read by on_permission when a page asks for the microphone or camera.
  bool media_allowed = false;
  bool transparent = false;
  bool fixed_size = false;  // the person cannot resize it; the app still can
  // A start value no real position has, so the first configure event counts as a move and the page
  // learns where it is.
  PhysicalPosition last_pos{INT32_MIN, INT32_MIN};
  PhysicalSize last_size{};
  // Remembered because on_map has to apply the empty input shape again.
  bool click_through = false;
  std::function<void()> on_close_request;
  bool close_told = false;
  bool page_gone = false;  // its web process ended and the page was not loaded again
  // Tells the close hook once, however many ways the close is asked for.
  void close_requested() {
    if (close_told || !on_close_request) return;
    // Set before the hook runs: a hook that closes the window itself comes back here and must find
    // the close already told.
    close_told = true;
    on_close_request();
  }
};

// The reply path of one JSON call through the script message handler.
struct MessageReply {
  // Both references are held because the answer may come long after the message handler returned.
  // The context is needed to build the script value that is sent back.
  WebKitScriptMessageReply* reply;
  JSCContext* ctx;
  MessageReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), ctx(JSC_CONTEXT(g_object_ref(c))) {}
  ~MessageReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(ctx);
  }
  void send(const json& envelope) {
    const std::string text = json_text(envelope);
    JSCValue* v = jsc_value_new_from_json(ctx, text.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  }
};

// WebKit and JSC objects are only ever released on the main thread. A mode A answer is sent
// there while the worker that made it may still hold the reply, so the last reference can end
// on either side.
static std::shared_ptr<MessageReply> reply_on_main(WebKitScriptMessageReply* reply, JSCContext* ctx, std::thread::id main) {
  return std::shared_ptr<MessageReply>(new MessageReply(reply, ctx), [main](MessageReply* m) {
    if (std::this_thread::get_id() == main) delete m;
    else post([m] { delete m; });
  });
}

// The window table, the tickets, the page deaths and the GTK and WebKit objects belong to the
// event-loop thread. What other threads read directly has its own guard: labels and places have
// mutexes, exiting and composited are atomic, and States locks itself. Other threads reach a
// window through sync or post, not through a Win pointer of their own.
struct App::Impl {
  App* self = nullptr;
  Options options;
  // This and the other addresses below are copied into the hub script when a window is created.
  // App::run creates its windows before it runs the setup hook, so a value set inside that hook
  // does not reach them.
  std::string site_base;
  std::string model_base;
  std::string relay_url;
  std::array<std::string, 3> play_bases;  // radio mirrors, alerts, video
  bool software_gl = false;
  States states;
  Dispatcher dispatcher;
  WorkerPool pool;
  AssetScope scope;
  SetupHook setup;
  ExitHook exit_hook;
  Downloads downloads;
  // Taken when the Impl is built, so the App must be made on the thread that will run the GTK
  // loop.
  std::thread::id main_thread = std::this_thread::get_id();
  std::atomic<bool> exiting{false};
  std::atomic<bool> composited{true};

  WebKitWebContext* ctx = nullptr;
  WebKitSettings* settings = nullptr;
  // Owns the Win objects: create_window adds them, and window_gone erases and deletes them.
  std::map<std::string, Win*> wins;  // event loop only
  std::deque<gint64> page_deaths;    // event loop only: when web processes ended, recent ones
  bool pages_held = false;           // the pages are not loaded again until the person says so

  std::mutex labels_mu;
  // Repeats the keys of `wins` so that has_window and window_labels can answer on any thread
  // without waiting for the event loop.
  std::set<std::string> labels;
  // Each window's place as last reported by the window system, for readers on other threads.
  std::mutex places_mu;
  std::map<std::string, WindowPlace> places;

  struct Ticket {
    // The window the bytes were made for; a request from another window is told they are gone.
    std::string label;
    std::string bytes;
  };
  std::map<std::string, Ticket> tickets;  // event loop only

  bool on_main() const { return std::this_thread::get_id() == main_thread; }

  template <class F>
  auto sync(F&& f) -> decltype(f()) {
    // On the event-loop thread the call is made directly. Posting it and waiting would block the
    // very loop that has to run it.
    if (on_main()) return f();
    std::packaged_task<decltype(f())()> task(std::forward<F>(f));
    auto fut = task.get_future();
    // A packaged_task can only be moved, while std::function needs something it can copy, hence
    // the shared pointer.
    auto shared = std::make_shared<decltype(task)>(std::move(task));
    post([shared] { (*shared)(); });
    // The caller waits here until the loop has run the task, so callers may capture their locals
    // by reference. An exception thrown by the function comes out of get on the calling thread.
    return fut.get();
  }

  Win* find(const std::string& label) {
    // Work that was posted or came back from a worker looks its window up again by label, since
    // the window may have been destroyed meanwhile.
    auto it = wins.find(label);
    return it == wins.end() ? nullptr : it->second;
  }
  Win* find_view(WebKitWebView* v) {
    for (auto& [_, w] : wins)
      if (w->view == v) return w;
    return nullptr;
  }
  // Never below 1, because callers divide by it.
  int scale_of(Win* w) { return std::max(1, gtk_widget_get_scale_factor(w->window)); }

  // The outer position (the frame's corner, where the window manager draws one) in physical
  // pixels; remembered for `window_place`.
  PhysicalPosition place_of(Win* w) {
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    // GDK counts in logical pixels. A frame at (100, 50) with scale 2 is remembered as (200, 100).
    // Before the window is realized there is no GdkWindow, and the position is (0, 0).
    GdkRectangle r{0, 0, 0, 0};
    if (gdk) gdk_window_get_frame_extents(gdk, &r);
    const int s = scale_of(w);
    const PhysicalPosition pos{r.x * s, r.y * s};
    std::lock_guard lk(places_mu);
    places[w->label] = WindowPlace{pos, double(s)};
    return pos;
  }

  // ----- start and exit

  void init_context();
  Win* create_window(const WindowOptions& opts);
  void window_gone(Win* w);
  void page_died(Win* w, WebKitWebProcessTerminationReason why);
  void tell_pages_keep_dying();
  [[noreturn]] void finish(int code);
  void close_web_views();

  // ----- events

  void deliver(Win* w, const std::string& event, const std::string& payload_text) {
    // The event and its payload travel as arguments of the function, not as part of its source, so
    // their text needs no quoting. The payload stays JSON text, and the hub parses it only when
    // someone listens. Nothing is queued: a page whose hub is not there yet misses the event.
    GVariantDict d;
    g_variant_dict_init(&d, nullptr);
    g_variant_dict_insert(&d, "e", "s", event.c_str());
    g_variant_dict_insert(&d, "p", "s", payload_text.c_str());
    webkit_web_view_call_async_javascript_function(
        w->view, "const h = window.__quorins; if (h) h.deliver(e, p);", -1, g_variant_dict_end(&d), nullptr,
        nullptr, nullptr, nullptr, nullptr);
  }

  // ----- the bridge

  Reply shell_op(Win* w, const std::string& op, const json& a);
  void on_message(Win* w, JSCValue* value, WebKitScriptMessageReply* reply);
  void answer_envelope(Win* w, const std::shared_ptr<MessageReply>& r, Reply reply);
  void on_app_request(WebKitURISchemeRequest* req);
  void on_bridge_request(WebKitURISchemeRequest* req, Win* w, const std::string& path);
  void on_file_request(WebKitURISchemeRequest* req);
};

namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->app->on_message(w, value, reply);
  // Tells WebKit that the message is taken care of. The answer may follow later through the
  // reference MessageReply holds.
  return TRUE;
}

// The floor of a page call for the bridge benchmark ("--test-commands" only): a script message
// answered at once with the same shape of answer, nothing read and nothing dispatched.
gboolean on_bare_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* c = jsc_value_get_context(value);
  JSCValue* out = jsc_value_new_object(c, nullptr, nullptr);
  JSCValue* none = jsc_value_new_null(c);
  jsc_value_object_set_property(out, "ok", none);
  webkit_script_message_reply_return_value(reply, out);
  g_object_unref(none);
  g_object_unref(out);
  return TRUE;
}

void on_app_scheme(WebKitURISchemeRequest* req, gpointer data) { static_cast<App::Impl*>(data)->on_app_request(req); }
void on_file_scheme(WebKitURISchemeRequest* req, gpointer data) { static_cast<App::Impl*>(data)->on_file_request(req); }

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // GTK's default handling then destroys the window, which leads to on_destroy and window_gone.
  static_cast<Win*>(data)->close_requested();
  return FALSE;  // never kept open
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // The Win is deleted in this call, so nothing may use it afterwards.
  w->app->window_gone(w);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* e, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->app->place_of(w);
  const int s = w->app->scale_of(w);
  const PhysicalPosition pos{e->x * s, e->y * s};
  const PhysicalSize size{uint32_t(std::max(0, e->width * s)), uint32_t(std::max(0, e->height * s))};
  // Configure events also come when nothing the page cares about has changed, so the page is told
  // only of a new position or a new size, both in physical pixels: 400 by 300 at scale 2 is
  // reported as 800 by 600.
  if (pos.x != w->last_pos.x || pos.y != w->last_pos.y) {
    w->last_pos = pos;
    w->app->deliver(w, "shell:moved", json_text(json{{"x", pos.x}, {"y", pos.y}}));
  }
  if (size.width != w->last_size.width || size.height != w->last_size.height) {
    w->last_size = size;
    w->app->deliver(w, "shell:resized", json_text(json{{"width", size.width}, {"height", size.height}}));
  }
  // The event must go on to GTK, which lays the window out from it.
  return FALSE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  // Only these two kinds are navigation decisions, so the cast below is valid for them alone.
  // Returning FALSE passes the decision on to on_response_policy, which is connected to the same
  // signal.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  WebKitNavigationAction* nav =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(d));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(nav));
  const bool link = webkit_navigation_action_get_navigation_type(nav) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // The app opens its own windows natively; a page's new window is an outside link.
    if (is_outside_link(uri) && webkit_navigation_action_is_user_gesture(nav)) platform::open_in_browser(uri);
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  // Pages of the app load in place, even when the person clicked a link to them.
  if (is_app_uri(uri)) return FALSE;
  if (link && is_outside_link(uri) && webkit_navigation_action_is_user_gesture(nav)) {
    // A link the person followed goes to their browser, never into an app window.
    platform::open_in_browser(uri);
    webkit_policy_decision_ignore(d);
    return TRUE;
  }
  // Other navigations (frames of the page) go on; the main frame is held on the app origin
  // by the handlers below.
  return FALSE;
}

// The top frame never leaves the app origin. A foreign main-frame load is cancelled as soon
// as it starts, its answer is refused if it gets that far, and should one commit all the same,
// the window's own page is loaded again (that page got no call token: the hub checks origin).
void on_resource_started(WebKitWebView* view, WebKitWebResource* res, WebKitURIRequest* req, gpointer) {
  // Comparing with the main resource leaves images, scripts and embedded frames from other origins
  // alone.
  if (res == webkit_web_view_get_main_resource(view) && !is_app_uri(webkit_uri_request_get_uri(req)))
    webkit_web_view_stop_loading(view);
}

gboolean on_response_policy(WebKitWebView*, WebKitPolicyDecision* d, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* rd = WEBKIT_RESPONSE_POLICY_DECISION(d);
  // The document of an embedded frame is also a main resource, but not the main frame's, so it
  // goes on.
  if (!webkit_response_policy_decision_is_main_frame_main_resource(rd)) return FALSE;
  if (is_app_uri(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(rd)))) return FALSE;
  webkit_policy_decision_ignore(d);
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent ev, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // At this stage the view's address is that of the page now shown. Loading the app's page commits
  // with an app address and returns below, so the correction does not repeat itself.
  if (ev != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || is_app_uri(uri)) return;
  const std::string back = std::string(kAppOrigin) + "/" + w->page;
  webkit_web_view_load_uri(view, back.c_str());
}

// With no view returned, a page's request for a new window comes to nothing.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* req, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // Three things must hold: the request is for microphone or camera, the app has allowed media for
  // this window, and the view shows an app page. Otherwise FALSE leaves the request to WebKit's
  // default, which denies it.
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(req) && w->media_allowed && is_app_uri(webkit_web_view_get_uri(view))) {
    webkit_permission_request_allow(req);
    return TRUE;
  }
  return FALSE;
}

// A window manager copies the input shape to its frame only when the shape changes after it
// manages the window; a click-through shape set before that leaves the frame taking the clicks.
// So it is set again once the window is mapped.
gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->app->place_of(w);  // now inside the window manager's frame
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  if (!w->click_through || !gdk) return FALSE;
  // An empty region means that no point of the window takes input. A null region would mean the
  // opposite, the whole window.
  cairo_region_t* empty = cairo_region_create();
  gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
  cairo_region_destroy(empty);
  return FALSE;
}

void on_scale_changed(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Win*>(data);
  // The remembered place holds the scale too, so it has to be renewed even when the window has not
  // moved.
  w->app->place_of(w);
}

gboolean on_web_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason why, gpointer data) {
  auto* w = static_cast<Win*>(data);
  w->app->page_died(w, why);
  return FALSE;
}

WebKitWebView* on_automation_view(WebKitAutomationSession*, gpointer data) {
  auto* impl = static_cast<App::Impl*>(data);
  // The test driver is given a window the app already has: "main" if it is open, otherwise the
  // first by label. With no window left it gets none.
  Win* w = impl->find("main");
  if (!w && !impl->wins.empty()) w = impl->wins.begin()->second;
  return w ? w->view : nullptr;
}

// ----- downloads the pages start (the bot file)

// One download under way: the file WebKit writes into, the page's name for it, and whether it failed.
struct PageDownload {
  App::Impl* app;
  // Empty until on_download_destination has a file. The two handlers that follow read an empty
  // name as nothing to drop or keep.
  std::string part;
  std::string suggested;
  bool failed = false;
};

// Only the app's own pages make downloads: an object address they made, or one of the app's files.
bool is_page_download(const char* uri) {
  if (!uri) return false;
  // An object address carries its maker's origin after the five characters of "blob:", so the rest
  // of the text is checked like any app address.
  return is_app_uri(uri) || (starts_with(uri, "blob:") && is_app_uri(uri + 5));
}

gboolean on_download_destination(WebKitDownload* d, const gchar* suggested, gpointer data) {
  auto* dl = static_cast<PageDownload*>(data);
  const auto& hooks = dl->app->downloads;
  // A missing start hook becomes a failed outcome and takes the same way out as a hook that fails.
  auto part = hooks.start ? hooks.start() : Outcome<std::string>::fail("no place for downloads");
  if (!part) {
    std::fprintf(stderr, "Quorins: a download was cancelled: %s\n", part.error.c_str());
    // The part name is still empty here, so whatever signals follow the cancel touch no file.
    webkit_download_cancel(d);
    return TRUE;
  }
  dl->part = *part;
  dl->suggested = suggested ? suggested : "";
  // The part file was made empty just now under a name nobody else had: replacing it is safe,
  // and the final name is chosen only once the bytes are all there.
  webkit_download_set_allow_overwrite(d, TRUE);
  webkit_download_set_destination(d, dl->part.c_str());
  return TRUE;
}

void on_download_failed(WebKitDownload*, GError*, gpointer data) {
  auto* dl = static_cast<PageDownload*>(data);
  // Recorded first, because "finished" follows a failure too and must not keep the part file.
  dl->failed = true;
  if (!dl->part.empty() && dl->app->downloads.drop) dl->app->downloads.drop(dl->part);
}

// Also emitted after a failure.
void on_download_finished(WebKitDownload*, gpointer data) {
  auto* dl = static_cast<PageDownload*>(data);
  // Only a download that got a file and did not fail is handed on, with the name the page
  // suggested.
  if (dl->failed || dl->part.empty() || !dl->app->downloads.keep) return;
  dl->app->downloads.keep(dl->part, dl->suggested);
}

void on_download_started(WebKitWebContext*, WebKitDownload* d, gpointer data) {
  auto* app = static_cast<App::Impl*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(d));
  WebKitWebView* view = webkit_download_get_web_view(d);
  // A download must come from a window of this app and from an address its pages may use; without
  // a known view it is cancelled.
  if (!is_page_download(uri) || !view || !app->find_view(view)) {
    webkit_download_cancel(d);
    return;
  }
  auto* dl = new PageDownload{app, {}, {}, false};
  // The record is tied to the download object and freed with it, so the handlers below have a
  // valid pointer as long as they can be called. It points to the Impl rather than to a Win, so
  // closing the window meanwhile does no harm to it.
  g_object_set_data_full(G_OBJECT(d), "quorins-download", dl, [](gpointer p) { delete static_cast<PageDownload*>(p); });
  g_signal_connect(d, "decide-destination", G_CALLBACK(on_download_destination), dl);
  g_signal_connect(d, "failed", G_CALLBACK(on_download_failed), dl);
  g_signal_connect(d, "finished", G_CALLBACK(on_download_finished), dl);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* s, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  const AppInfo& ai = app_info();
  webkit_application_info_set_name(info, ai.name.c_str());
  webkit_application_info_set_version(info, guint64(ai.major), guint64(ai.minor), guint64(ai.patch));
  webkit_automation_session_set_application_info(s, info);
  webkit_application_info_unref(info);
  g_signal_connect(s, "create-web-view", G_CALLBACK(on_automation_view), data);
}

void on_composited_changed(GdkScreen* screen, gpointer data) {
  static_cast<App::Impl*>(data)->composited.store(gdk_screen_is_composited(screen));
}

gboolean on_signal(gpointer data) {
  static_cast<App::Impl*>(data)->self->exit(0);
  // Keeping the source means that a second signal during the wait for WebKit also lands here,
  // where App::exit ignores it. GLib calls this from the main loop and not in signal context, so
  // ordinary functions may be used.
  return G_SOURCE_CONTINUE;
}

}  // namespace

// Makes the web context and the settings that every window shares, so it must run before
// create_window.
void App::Impl::init_context() {
  auto data = platform::app_local_data_dir();
  std::string data_dir, cache_dir;
  if (data) {
    data_dir = (*data / "webview" / "data").string();
    cache_dir = (*data / "webview" / "cache").string();
    g_mkdir_with_parents(data_dir.c_str(), 0700);
    g_mkdir_with_parents(cache_dir.c_str(), 0700);
  }
  // Without a data directory the context keeps nothing on disk, and what the pages store lasts
  // only as long as the process.
  WebKitWebsiteDataManager* mgr =
      data ? webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                             cache_dir.c_str(), nullptr)
           : webkit_website_data_manager_new_ephemeral();
  ctx = webkit_web_context_new_with_website_data_manager(mgr);
  g_object_unref(mgr);

  // The Impl is handed over as a bare pointer, so it has to outlive the context.
  webkit_web_context_register_uri_scheme(ctx, std::string(kAppScheme).c_str(), on_app_scheme, this, nullptr);
  webkit_web_context_register_uri_scheme(ctx, std::string(kFileScheme).c_str(), on_file_scheme, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  for (auto scheme : {kAppScheme, kFileScheme}) {
    const std::string s(scheme);
    // A scheme registered as secure is not treated as mixed content. CORS-enabled lets an app page
    // fetch from the file scheme, where on_file_request sends the matching headers.
    webkit_security_manager_register_uri_scheme_as_secure(sec, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s.c_str());
  }

  g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), this);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), this);
  }

  settings = webkit_settings_new();
  // All views get this one settings object, so a change here reaches every window.
  g_object_set(settings, "enable-developer-extras", FALSE, "enable-write-console-messages-to-stdout", FALSE,
               "enable-media-stream", TRUE, "media-playback-requires-user-gesture", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, "enable-page-cache", FALSE,
               "javascript-can-open-windows-automatically", FALSE, "allow-file-access-from-file-urls", FALSE,
               "allow-universal-access-from-file-urls", FALSE, nullptr);
  // Tests hear a fake microphone (and see a fake camera) when no real device is there.
  if (options.test_commands) g_object_set(settings, "enable-mock-capture-devices", TRUE, nullptr);
}

Win* App::Impl::create_window(const WindowOptions& opts) {
  auto* w = new Win;
  w->app = this;
  w->label = opts.label;
  w->page = opts.page;
  w->token = platform::random_hex(16);
  w->transparent = opts.transparent;

  // Each window has its own content manager, because the hub script carries its label and token
  // and the message handler is bound to its Win.
  w->ucm = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new(hub_script(w->label, w->token, options.test_commands, site_base, model_base, relay_url, play_bases, software_gl).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(w->ucm, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, kBridgeName, nullptr);
  g_signal_connect(w->ucm, (std::string("script-message-with-reply-received::") + kBridgeName).c_str(),
                   G_CALLBACK(on_script_message), w);
  if (options.test_commands) {
    webkit_user_content_manager_register_script_message_handler_with_reply(w->ucm, "bare", nullptr);
    g_signal_connect(w->ucm, "script-message-with-reply-received::bare", G_CALLBACK(on_bare_message), nullptr);
  }

  // Sound may start without a click (the bot speaks, its audio contexts resume on their own).
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // The context, content manager, policies and automation flag can be set only while the view is
  // being constructed, hence g_object_new with all of them at once.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", w->ucm,
                                         "settings", settings, "website-policies", policies,
                                         "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(w->ucm);  // the view holds it
  g_object_unref(policies);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_title(gw, opts.title.c_str());
  gtk_window_set_default_size(gw, int(opts.width), int(opts.height));
  // A position is used only when both coordinates are given; with one missing, the window falls
  // back to centring if that was asked for.
  if (opts.x && opts.y) gtk_window_move(gw, int(*opts.x), int(*opts.y));
  else if (opts.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  w->on_close_request = opts.on_close_request;
  // A window the person may not resize keeps min = max size hints rather than GTK's
  // non-resizable mode, which sizes it to the page's natural size and so never lets it shrink.
  w->fixed_size = !opts.resizable;
  if (w->fixed_size) {
    fix_size(gw, int(opts.width), int(opts.height));
  } else if (opts.min_width || opts.min_height) {
    GdkGeometry g{};
    // A side without a minimum gets 1, so a minimum width of 400 alone gives hints of 400 by 1.
    g.min_width = std::max(1, int(opts.min_width.value_or(1)));
    g.min_height = std::max(1, int(opts.min_height.value_or(1)));
    gtk_window_set_geometry_hints(gw, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(gw, opts.decorations);
  gtk_window_set_keep_above(gw, opts.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, opts.skip_taskbar);
  gtk_window_set_focus_on_map(gw, opts.focus);
  if (opts.transparent) {
    // Transparency needs three things together: a visual with alpha, a window GTK does not paint,
    // and a view with a clear background. The visual has to be chosen before the window is
    // realized below. Where the screen offers none, the default stays.
    if (GdkVisual* v = gdk_screen_get_rgba_visual(gtk_widget_get_screen(w->window))) gtk_widget_set_visual(w->window, v);
    gtk_widget_set_app_paintable(w->window, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));

  g_signal_connect(w->window, "destroy", G_CALLBACK(on_destroy), w);
  g_signal_connect(w->window, "delete-event", G_CALLBACK(on_delete), w);
  g_signal_connect(w->window, "configure-event", G_CALLBACK(on_configure), w);
  g_signal_connect(w->window, "map-event", G_CALLBACK(on_map), w);
  g_signal_connect(w->window, "notify::scale-factor", G_CALLBACK(on_scale_changed), w);
  // This signal has two handlers. The first deals with navigations and new windows, the second
  // with responses, and each returns FALSE for what it leaves to the other.
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_decide_policy), w);
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(on_response_policy), w);
  g_signal_connect(w->view, "resource-load-started", G_CALLBACK(on_resource_started), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "create", G_CALLBACK(on_create), w);
  g_signal_connect(w->view, "permission-request", G_CALLBACK(on_permission), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_gone), w);

  // on_app_request finds the window by its view and answers 404 for a view it does not know, so
  // the entry must be in place before the loop handles the page's first request.
  wins[w->label] = w;
  {
    std::lock_guard lk(labels_mu);
    labels.insert(w->label);
  }
  const std::string uri = std::string(kAppOrigin) + "/" + opts.page;
  webkit_web_view_load_uri(w->view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(w->view));
  // Realizing creates the GdkWindow even for a window that stays hidden. Input and visible shapes
  // can then be set before the first show, and the place can be recorded.
  gtk_widget_realize(w->window);
  place_of(w);
  if (opts.visible) gtk_widget_show(w->window);
  return w;
}

void App::Impl::window_gone(Win* w) {
  // The handlers were connected with the Win as their data. They are cut off before it is deleted,
  // as the view may still emit signals while it is being torn down.
  g_signal_handlers_disconnect_by_data(w->ucm, w);
  g_signal_handlers_disconnect_by_data(w->view, w);
  g_signal_handlers_disconnect_by_data(w->window, w);
  wins.erase(w->label);
  {
    std::lock_guard lk(labels_mu);
    labels.erase(w->label);
  }
  {
    std::lock_guard lk(places_mu);
    places.erase(w->label);
  }
  // Byte answers this window never fetched are dropped, since no other window may fetch them.
  for (auto it = tickets.begin(); it != tickets.end();)
    it = it->second.label == w->label ? tickets.erase(it) : std::next(it);
  // While quitting, the windows are destroyed through here as well. App::exit then returns at
  // once, because exiting is already set.
  delete w;
  // The app ends with its last window.
  if (wins.empty()) self->exit(0);
}

// A crashed page comes back rather than leaving an empty window on the desktop, but not in a
// loop: a page that dies at its start (a full disk, a broken driver) would die again at once.
void App::Impl::page_died(Win* w, WebKitWebProcessTerminationReason why) {
  const gint64 now = g_get_monotonic_time();
  // Added before the old ones are removed, so the list is never empty in the loop below. Deaths at
  // 0, 20 and 50 seconds make three, and the pages are held. With the third at 70 seconds, the one
  // at 0 is dropped and the page is loaded again.
  page_deaths.push_back(now);
  while (now - page_deaths.front() > kPageDeathSpan) page_deaths.pop_front();
  std::fprintf(stderr, "Quorins: the page of window %s ended (%s)\n", w->label.c_str(),
               why == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory" : "crashed");
  // Set before the early return, so a page that dies while the others are held is also loaded
  // again on "Try again".
  w->page_gone = true;
  if (exiting.load() || pages_held) return;
  if (page_deaths.size() < kPageDeaths) {
    w->page_gone = false;
    webkit_web_view_reload(w->view);
    return;
  }
  // Keeps further deaths from opening the same message again until the person has answered.
  pages_held = true;
  tell_pages_keep_dying();
}

void App::Impl::tell_pages_keep_dying() {
  const auto data = platform::app_local_data_dir();
  // This only picks the advice shown to the person; the pages are held either way.
  const bool full = data && platform::disk_nearly_full(*data);
  const std::string text =
      "It closed " + std::to_string(kPageDeaths) + " times within a minute, so Quorins stopped reopening it. " +
      (full ? std::string("The disk is nearly full: make some room, then press Try again.")
            : std::string("Press Try again, or quit and start Quorins again later."));
  std::fprintf(stderr, "Quorins: %s\n", text.c_str());
  platform::show_message("Quorins keeps closing", "The bot's window keeps closing", text, {"Quit", "Try again"},
                         [this](int pressed) {
                           // Button 1 is "Try again"; any other result quits.
                           if (pressed != 1) return self->exit(0);
                           pages_held = false;
                           // Without this the old deaths would still count, and the next one could
                           // bring the message back at once.
                           page_deaths.clear();
                           for (auto& [_, w] : wins)
                             if (w->page_gone) {
                               w->page_gone = false;
                               webkit_web_view_reload(w->view);
                             }
                         });
}

void App::Impl::finish(int code) {
  // Set here as well because App::run calls finish directly if the GTK loop ends. From now on a
  // dying page is not loaded again and open_window refuses. The exit hook runs only once the web
  // views are closed, and ending the process comes last.
  exiting.store(true);
  close_web_views();
  if (exit_hook) exit_hook();
  platform::end_process(code);
}

// The pages' local storage is written by WebKit's network process on its own schedule; it
// writes what is pending once the app's web context lets go of it, and then ends. Waiting for
// that here, while this process still holds the single-instance lock, means a restart never
// reads storage from before the last writes.
void App::Impl::close_web_views() {
  if (!ctx) return;
  // The storage writer, and the pages' processes (names are cut to 15 characters).
  const auto writers = platform::own_children_named("WebKitNetwork");
  // "WebKitWebProcess" has 16 characters, so its last letter is missing from the name searched
  // for. Both lists are taken before any window is destroyed, while the processes are still there
  // to be found.
  const auto pages = platform::own_children_named("WebKitWebProces");
  auto wait_for = [](const std::vector<long>& pids, gint64 ms) {
    // The monotonic clock counts microseconds: a wait of 3000 ms becomes 3,000,000.
    const gint64 deadline = g_get_monotonic_time() + ms * 1000;
    auto pending = [&] {
      for (long pid : pids)
        if (!platform::process_ended(pid)) return true;
      return false;
    };
    while (pending() && g_get_monotonic_time() < deadline) {
      // The main loop is not running by itself at this point, so its pending work is done here;
      // otherwise the teardown could not move on. At most 100 steps are taken per round, so that a
      // stream of events cannot keep the deadline from being checked.
      for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
      }
      g_usleep(5000);
    }
  };
  std::vector<GtkWidget*> windows;
  // The widgets are gathered first, because destroying one runs window_gone, which erases from the
  // map this loop walks.
  for (auto& [_, w] : wins) windows.push_back(w->window);
  for (GtkWidget* window : windows) gtk_widget_destroy(window);
  // The pages' last writes travel to the writer on their own connections, and the context's end
  // on another: letting the pages' processes end first keeps a write made just before quitting
  // from arriving after the writer's last flush.
  wait_for(pages, kPagesWait);
  g_clear_object(&settings);
  // The views are gone by now, so this gives up the app's own hold on the context, which is what
  // sets off the writer's last flush.
  g_clear_object(&ctx);
  wait_for(writers, kStorageWait);
}

// ----- the bridge

void App::Impl::answer_envelope(Win* w, const std::shared_ptr<MessageReply>& r, Reply reply) {
  // The page receives an object with one key: "err" with a text, "ok" with a value, or "bytes"
  // with a ticket. Only the bytes case uses the window, so the others may be sent with a null one.
  if (auto* f = std::get_if<Fail>(&reply)) return r->send(json{{"err", f->text}});
  if (auto* v = std::get_if<json>(&reply)) return r->send(json{{"ok", std::move(*v)}});
  // Bytes: the page fetches them once by ticket (an ArrayBuffer, no JSON array of numbers).
  if (tickets.size() >= kMaxTickets) tickets.erase(tickets.begin());
  std::string id = platform::random_hex(16);
  // The page fetches this with a GET on the bytes path, which hands the data over once.
  tickets[id] = Ticket{w->label, std::move(std::get<Bytes>(reply).data)};
  r->send(json{{"bytes", id}});
}

void App::Impl::on_message(Win* w, JSCValue* value, WebKitScriptMessageReply* reply) {
  auto r = reply_on_main(reply, jsc_value_get_context(value), main_thread);
  char* text = jsc_value_to_json(value, 0);
  // Parsing runs without exceptions: broken JSON gives a value that is not an object and is
  // refused below. Lone surrogate escapes, which a script string may contain, are replaced first
  // because the parser rejects the whole text for one of them.
  json m = text ? json::parse(replace_lone_surrogate_escapes(text), nullptr, false) : json();
  g_free(text);
  // Only the app's own top-level pages hold this window's token.
  if (!m.is_object() || !m.contains("t") || m["t"] != w->token) return r->send(json{{"err", "Not from this window."}});
  // Missing arguments become an empty object, so a command that needs one reports the missing key.
  json args = m.contains("a") ? std::move(m["a"]) : json::object();
  // A message names either a shell operation under "op" or a command under "c". Operations act on
  // the window itself and are answered right here on the event loop, without the dispatcher.
  if (m.contains("op") && m["op"].is_string()) {
    answer_envelope(w, r, shell_op(w, m["op"].get<std::string>(), args));
    return;
  }
  if (!m.contains("c") || !m["c"].is_string()) return r->send(json{{"err", "bad call"}});
  Call call;
  call.name = m["c"].get<std::string>();
  call.args = std::move(args);
  call.label = w->label;
  call.ctx = Context{self, &states};
  // Copied because the call is moved into the dispatcher, while the name is still needed if no
  // command has it.
  const std::string name = call.name;
  const std::string label = w->label;
  // This may run on a worker after the window has closed. It therefore keeps the label rather than
  // the Win, and looks the window up only back on the event loop.
  auto respond = [this, r, label](Reply rep) {
    auto shared = std::make_shared<Reply>(std::move(rep));
    auto send = [this, r, label, shared] {
      Win* win = find(label);
      // For a closed window, a value or a failure is still sent so that the reply is settled. A
      // byte answer is dropped, as its ticket would belong to a window that is gone.
      if (win) answer_envelope(win, r, std::move(*shared));
      else if (!std::holds_alternative<Bytes>(*shared)) answer_envelope(nullptr, r, std::move(*shared));
    };
    if (on_main()) send();
    else post(send);
  };
  // False means respond was not called, so this is the one answer an unknown name gets.
  if (!dispatcher.handle(std::move(call), respond)) r->send(json{{"err", command_not_found(name)}});
}

Reply App::Impl::shell_op(Win* w, const std::string& op, const json& a) {
  const auto& known = shell_operations();
  // Two gates come before any operation: the name must be a known one, and this window's label
  // must be allowed to use it. An operation that passes both but has no branch below gets the
  // refusal at the end.
  if (std::find(known.begin(), known.end(), op) == known.end()) return Fail{"unknown operation " + op};
  if (!capability_allows(w->label, op)) return Fail{op + " not allowed in window " + w->label};
  GtkWindow* gw = GTK_WINDOW(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  const int s = scale_of(w);
  auto text_arg = [&](const char* k) -> std::optional<std::string> {
    // An absent key and a value that is not text both give nothing, so each operation words its
    // own failure.
    if (!a.is_object() || !a.contains(k) || !a[k].is_string()) return std::nullopt;
    return a[k].get<std::string>();
  };
  const AppInfo& info = app_info();
  if (op == "app.name") return json(info.name);
  if (op == "app.version") return json(info.version);
  if (op == "app.identifier") return json(info.identifier);
  if (op == "event.emit" || op == "event.emit_to") {
    auto event = text_arg("event");
    if (!event || event->empty()) return Fail{"an event needs a name"};
    const json payload = a.contains("payload") ? a["payload"] : json();
    if (op == "event.emit") {
      self->emit_all(*event, payload);
      return json();
    }
    auto target = text_arg("target");
    if (!target) return Fail{"an event needs a target window"};
    Win* t = find(*target);
    // Unlike App::emit_to, which drops an event for an unknown window, this tells the page that
    // the target is not there.
    if (!t) return Fail{no_window_text(*target)};
    deliver(t, *event, json_text(payload));
    return json();
  }
  if (op == "window.inner_size") {
    GtkAllocation al;
    // The view's own area, without the frame the window manager draws. The outer size further down
    // includes that frame.
    gtk_widget_get_allocation(GTK_WIDGET(w->view), &al);
    return json{{"width", al.width * s}, {"height", al.height * s}};
  }
  if (op == "window.outer_size" || op == "window.outer_position") {
    GdkRectangle r{0, 0, 0, 0};
    if (gdk) gdk_window_get_frame_extents(gdk, &r);
    if (op == "window.outer_size") return json{{"width", r.width * s}, {"height", r.height * s}};
    return json{{"x", r.x * s}, {"y", r.y * s}};
  }
  if (op == "window.scale_factor") return json(double(s));
  if (op == "window.title") return json(std::string(gtk_window_get_title(gw) ? gtk_window_get_title(gw) : ""));
  if (op == "window.is_minimized")
    return json(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  if (op == "window.is_maximized") return json(bool(gtk_window_is_maximized(gw)));
  if (op == "window.is_visible") return json(bool(gtk_widget_is_visible(w->window)));
  if (op == "window.is_focused") return json(bool(gtk_window_is_active(gw)));
  if (op == "window.toggle_maximize") {
    if (gtk_window_is_maximized(gw)) gtk_window_unmaximize(gw);
    else gtk_window_maximize(gw);
    return json();
  }
  if (op == "window.close") {
    w->close_requested();
    const std::string label = w->label;
    // The window is destroyed only after this handler has returned, so the answer can be sent
    // while the view still exists. It is found again by label because it may be closed in another
    // way first.
    post([this, label] {
      if (Win* x = find(label)) gtk_widget_destroy(x->window);
    });
    return json();
  }
  if (op == "window.set_title") {
    auto t = text_arg("title");
    if (!t) return Fail{"a title is text"};
    gtk_window_set_title(gw, t->c_str());
    return json();
  }
  if (op == "window.set_always_on_top") {
    if (!a.is_object() || !a.contains("on") || !a["on"].is_boolean()) return Fail{"on is true or false"};
    gtk_window_set_keep_above(gw, a["on"].get<bool>());
    return json();
  }
  if (op == "window.set_size") {
    if (!a.is_object() || !a.contains("width") || !a.contains("height") || !a["width"].is_number() ||
        !a["height"].is_number())
      return Fail{"a size has a width and a height"};
    const bool physical = a.value("physical", false);
    double wd = a["width"].get<double>(), ht = a["height"].get<double>();
    // GTK takes logical sizes. A physical width of 801 at scale 2 is 400.5, and the rounding below
    // makes it 401.
    if (physical) wd /= s, ht /= s;
    // Tested after the division and before the conversion to int, which is not defined for values
    // too large for it.
    if (!(wd >= 1 && ht >= 1 && wd < 1e5 && ht < 1e5)) return Fail{"bad size"};
    gtk_window_resize(gw, int(wd + 0.5), int(ht + 0.5));
    return json();
  }
  return Fail{op + " not allowed in window " + w->label};
}

void App::Impl::on_app_request(WebKitURISchemeRequest* req) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  Win* w = view ? find_view(view) : nullptr;
  // The path is kept percent-encoded, so the prefixes are compared with what was sent, and the
  // rest is decoded just once later on.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(req), G_URI_FLAGS_ENCODED, nullptr);
  const std::string host = uri && g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
  const std::string raw_path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  // A request without one of the app's windows behind it, or for another host, gets nothing from
  // the embedded files or the commands.
  if (!w || host != kAppHost) {
    answer(req, 404, "text/plain", "not found", {});
    return;
  }
  if (starts_with(raw_path, kInvokePrefix) || starts_with(raw_path, kBytesPrefix)) {
    on_bridge_request(req, w, raw_path);
    return;
  }
  if (options.test_commands && raw_path == "/__echo") {
    // The floor of a byte call for the bridge benchmark: the body straight back.
    std::string body;
    if (GInputStream* in = webkit_uri_scheme_request_get_http_body(req)) {
      char buf[1 << 16];
      gssize n;
      while ((n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr)) > 0) body.append(buf, size_t(n));
      g_object_unref(in);
    }
    answer(req, 200, "application/octet-stream", std::move(body), {{kAnswerHeader, "bytes"}});
    return;
  }
  // An unknown path still answers 200 with the index page. The 404 below is left for a table
  // without one, or for bytes that do not unpack.
  auto file = serve_embedded(unescape(raw_path.c_str()));
  if (!file) {
    answer(req, 404, "text/plain", "not found", {});
    return;
  }
  std::vector<std::pair<std::string, std::string>> headers = {{"X-Content-Type-Options", "nosniff"},
                                                              {"Cache-Control", "no-cache"}};
  // The policy is sent with documents only, as it is the page that it governs.
  if (file->mime == "text/html") headers.push_back({"Content-Security-Policy", page_policy(options.test_commands)});
  answer(req, 200, file->mime, std::move(file->body), headers);
}

void App::Impl::on_bridge_request(WebKitURISchemeRequest* req, Win* w, const std::string& path) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  const std::string method = webkit_uri_scheme_request_get_http_method(req)
                                 ? webkit_uri_scheme_request_get_http_method(req) : "GET";
  // A request may come without an Origin header, for example a plain same-origin GET, so an empty
  // one passes and the token decides.
  const std::string origin = header_of(h, "Origin");
  // The app's own pages send the window's token; another origin can neither read it nor send
  // this header without a preflight, which gets no CORS grant here.
  if (header_of(h, kTokenHeader) != w->token || (!origin.empty() && origin != kAppOrigin)) {
    answer(req, 403, "text/plain", "Not from this window.", {{kAnswerHeader, "fail"}});
    return;
  }
  if (starts_with(path, kBytesPrefix)) {
    auto it = tickets.find(path.substr(std::string(kBytesPrefix).size()));
    // An unknown ticket, one of another window and a method other than GET all get the same
    // answer, so the page cannot tell them apart.
    if (it == tickets.end() || it->second.label != w->label || method != "GET") {
      answer(req, 404, "text/plain", "gone", {{kAnswerHeader, "fail"}});
      return;
    }
    // Moved out before the entry is erased. A second request for the same ticket finds nothing and
    // is answered "gone".
    std::string bytes = std::move(it->second.bytes);
    tickets.erase(it);
    answer(req, 200, "application/octet-stream", std::move(bytes), {{kAnswerHeader, "bytes"}});
    return;
  }
  if (method != "POST") {
    answer(req, 405, "text/plain", "POST only", {{kAnswerHeader, "fail"}});
    return;
  }
  Call call;
  call.name = unescape(path.c_str() + std::string(kInvokePrefix).size());
  // Marks the argument readers as unusable for this call: Call::find throws, so the command takes
  // its data from the body and its small values from the headers.
  call.is_bytes = true;
  call.label = w->label;
  call.ctx = Context{self, &states};
  if (GInputStream* body = webkit_uri_scheme_request_get_http_body(req)) {
    char buf[1 << 16];
    gssize n;
    while ((n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr)) > 0) call.body.append(buf, size_t(n));
    g_object_unref(body);
  }
  if (h) {
    SoupMessageHeadersIter it;
    const char *name, *value;
    soup_message_headers_iter_init(&it, h);
    while (soup_message_headers_iter_next(&it, &name, &value)) {
      std::string k(name);
      for (auto& c : k) c = char(g_ascii_tolower(c));
      // Names are stored in lower case because Call::header looks them up exactly. When a name is
      // sent twice, the later value replaces the earlier one.
      if (k != kTokenHeader) call.headers[k] = value;
    }
  }
  const std::string name = call.name;
  // WebKit's own reference may end before a worker answers. This one is released by whichever path
  // answers: the send function for a known command, or the branch at the end for an unknown one.
  g_object_ref(req);
  auto respond = [this, req](Reply rep) {
    auto shared = std::make_shared<Reply>(std::move(rep));
    auto send = [req, shared] {
      if (auto* f = std::get_if<Fail>(shared.get()))
        answer(req, 200, "text/plain; charset=utf-8", std::move(f->text), {{kAnswerHeader, "fail"}});
      else if (auto* b = std::get_if<Bytes>(shared.get()))
        answer(req, 200, "application/octet-stream", std::move(b->data), {{kAnswerHeader, "bytes"}});
      else
        answer(req, 200, "application/json", json_text(std::get<json>(*shared)), {{kAnswerHeader, "json"}});
      g_object_unref(req);
    };
    // A mode S command answers right here on the event loop; an answer from a worker is posted to
    // it, since WebKit objects are used only there.
    if (on_main()) send();
    else post(send);
  };
  if (!dispatcher.handle(std::move(call), respond)) {
    answer(req, 200, "text/plain; charset=utf-8", command_not_found(name), {{kAnswerHeader, "fail"}});
    g_object_unref(req);
  }
}

void App::Impl::on_file_request(WebKitURISchemeRequest* req) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(req);
  // Refusals carry these headers too, so an app page's fetch can read the status instead of seeing
  // only a network error.
  const std::vector<std::pair<std::string, std::string>> cors = {
      {"Access-Control-Allow-Origin", std::string(kAppOrigin)}, {"X-Content-Type-Options", "nosniff"}};
  auto refuse = [&](int status, const char* text) {
    auto h = cors;
    answer(req, status, "text/plain", text, h);
  };
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(req), G_URI_FLAGS_ENCODED, nullptr);
  const std::string raw_path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  // The path includes its leading slash, so fewer than two characters means that no file was
  // named.
  if (!view || !find_view(view) || raw_path.size() < 2) return refuse(404, "not found");
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  if (method && std::string_view(method) == "OPTIONS") {
    // The preflight of an app page's fetch with a Range header.
    auto h = cors;
    h.push_back({"Access-Control-Allow-Methods", "GET"});
    h.push_back({"Access-Control-Allow-Headers", "range"});
    answer(req, 204, "text/plain", "", h);
    return;
  }
  // The file's path is the request path after its first slash, decoded: "/%2Fhome%2Fa.png" asks
  // for "/home/a.png". What is opened below is the path the scope gives back, not the text the
  // page sent.
  auto real = scope.resolve(unescape(raw_path.c_str() + 1));
  if (!real) return refuse(403, "not allowed");

  const int fd = ::open(real->c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // The size is read from the open descriptor, so it belongs to the very file that will be sent,
  // even if the name points elsewhere by then.
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return refuse(404, "not found");
  }
  const uint64_t size = uint64_t(st.st_size);
  const std::string mime = mime_for(real->string());
  std::string range_header = header_of(webkit_uri_scheme_request_get_http_headers(req), "Range");
  ByteRange range;
  const RangeKind kind = range_header.empty() ? RangeKind::whole : parse_range(range_header, size, range);
  auto headers = cors;
  headers.push_back({"Accept-Ranges", "bytes"});
  if (kind == RangeKind::unsatisfiable) {
    ::close(fd);
    headers.push_back({"Content-Range", "bytes */" + std::to_string(size)});
    answer(req, 416, "text/plain", "", headers);
    return;
  }
  uint64_t first = 0, count = size;
  // The last position is inclusive: bytes 200 to 499 make first 200 and count 300.
  if (kind == RangeKind::part) first = range.first, count = range.last - range.first + 1;
  // The stream reads the file itself: a whole video is never held in memory.
  GInputStream* raw = g_unix_input_stream_new(fd, TRUE);
  // From here the stream owns the descriptor and closes it, so the error path only releases the
  // stream.
  if (first && ::lseek(fd, off_t(first), SEEK_SET) < 0) {
    g_object_unref(raw);
    return refuse(404, "not found");
  }
  GInputStream* stream = raw;
  // The file stream would read on to the end of the file. With size 1000, bytes 200 to 499 end at
  // 500 and must be cut out, while bytes 200 to 999 reach the end and can be streamed straight
  // from the file.
  if (first + count < size) {
    // A bounded range in the middle: read just those bytes.
    std::string part(count, '\0');
    gsize got = 0;
    g_input_stream_read_all(raw, part.data(), count, &got, nullptr, nullptr);
    part.resize(got);
    // The file may have become shorter since its size was read, so the length announced is what
    // was really read.
    count = got;
    g_object_unref(raw);
    stream = stream_of(std::move(part));
  }
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, gint64(count));
  g_object_unref(stream);
  // 206 tells the asker that this is only the part it wanted, which the Content-Range header below
  // describes.
  webkit_uri_scheme_response_set_status(r, kind == RangeKind::part ? 206 : 200, nullptr);
  webkit_uri_scheme_response_set_content_type(r, mime.c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", mime.c_str());
  for (const auto& [k, v] : headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  if (kind == RangeKind::part)
    soup_message_headers_append(h, "Content-Range", ("bytes " + std::to_string(first) + "-" +
                                                     std::to_string(first + count - 1) + "/" + std::to_string(size)).c_str());
  soup_message_headers_append(h, "Content-Length", std::to_string(count).c_str());
  webkit_uri_scheme_response_set_http_headers(r, h);
  webkit_uri_scheme_request_finish_with_response(req, r);
  g_object_unref(r);
}

// ----- App

App::App(Options options) : impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->options = options;
  // Sends mode A commands to the pool. Without a spawn function the dispatcher would run them on
  // the event loop, where a blocking one would freeze the windows.
  impl_->dispatcher.set_spawn([impl = impl_.get()](std::function<void()> f) { impl->pool.post(std::move(f)); });
  // Allowed from the start when there is a pictures directory; other folders are added through
  // allow_folder.
  if (auto pics = platform::pictures_dir()) impl_->scope.allow(*pics / "Quorins");
  if (GdkScreen* screen = gdk_screen_get_default()) {
    // The current state is stored first, because the signal reports only later changes.
    impl_->composited.store(gdk_screen_is_composited(screen));
    g_signal_connect(screen, "composited-changed", G_CALLBACK(on_composited_changed), impl_.get());
  }
  // Comes after the options are stored, since it reads them to decide on automation and the mock
  // capture devices.
  impl_->init_context();
}

App::~App() = default;

States& App::states() { return impl_->states; }
Dispatcher& App::dispatcher() { return impl_->dispatcher; }
AssetScope& App::asset_scope() { return impl_->scope; }
void App::set_setup(SetupHook hook) { impl_->setup = std::move(hook); }
void App::set_site_base(std::string base) { impl_->site_base = std::move(base); }
void App::set_model_base(std::string base) { impl_->model_base = std::move(base); }
void App::set_relay_url(std::string url) { impl_->relay_url = std::move(url); }
void App::set_play_bases(std::string radio_mirrors, std::string alerts_base, std::string video_base) {
  impl_->play_bases = {std::move(radio_mirrors), std::move(alerts_base), std::move(video_base)};
}
void App::set_software_gl(bool software) { impl_->software_gl = software; }
void App::set_exit_hook(ExitHook hook) { impl_->exit_hook = std::move(hook); }
void App::set_downloads(Downloads downloads) { impl_->downloads = std::move(downloads); }

void App::run(const std::vector<WindowOptions>& windows) {
  g_unix_signal_add(SIGTERM, on_signal, impl_.get());
  g_unix_signal_add(SIGINT, on_signal, impl_.get());
  g_unix_signal_add(SIGHUP, on_signal, impl_.get());
  // The windows are first shown once the start-up hook has placed them: a see-through window
  // that grows after it is mapped shows the grown part opaque until its page paints there.
  std::vector<std::string> to_show;
  for (const auto& opts : windows) {
    WindowOptions hidden = opts;
    hidden.visible = false;
    // Created hidden, yet realized, so the setup hook can already move, size and shape these
    // windows.
    impl_->create_window(hidden);
    if (opts.visible) to_show.push_back(opts.label);
  }
  // Posted so that the hook runs once the loop is turning. If it fails, the process ends with code
  // 101 directly, without finish and so without the exit hook.
  post([this, to_show] {
    if (impl_->setup) {
      if (auto err = impl_->setup(*this)) {
        std::fprintf(stderr, "Quorins failed to start: %s\n", err->c_str());
        platform::end_process(101);
      }
    }
    // Looked up by label, because the hook may have closed a window in the meantime.
    for (const auto& label : to_show)
      if (Win* w = impl_->find(label)) gtk_widget_show(w->window);
  });
  gtk_main();
  // Usual exits call finish from inside the loop, and it does not return. This line covers a GTK
  // loop that ends by itself.
  impl_->finish(0);
}

void App::emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) {
  // Written to text on the calling thread, before any hop, so the caller may change or drop the
  // payload once this returns.
  std::string text = json_text(payload);
  run_on_main([this, label, event, text = std::move(text)] {
    if (Win* w = impl_->find(label)) impl_->deliver(w, event, text);
  });
}

void App::emit_all(const std::string& event, const nlohmann::json& payload) {
  // The payload is written once, and the same text goes to each window.
  std::string text = json_text(payload);
  run_on_main([this, event, text = std::move(text)] {
    for (auto& [_, w] : impl_->wins) impl_->deliver(w, event, text);
  });
}

Status App::emit_to_window(const std::string& label, const std::string& event, const nlohmann::json& payload) {
  std::string text = json_text(payload);
  // Waits for the event loop, so the caller learns whether the window existed. It does not learn
  // whether the page had a listener.
  return impl_->sync([&]() -> Status {
    Win* w = impl_->find(label);
    if (!w) return no_window_text(label);
    impl_->deliver(w, event, text);
    return std::nullopt;
  });
}

void App::run_on_main(std::function<void()> fn) {
  // On the event loop the function runs at once, and so ahead of work that other threads posted
  // earlier.
  if (impl_->on_main()) fn();
  else post(std::move(fn));
}

void App::exit(int code) {
  // Only the first request counts, with its exit code. Later ones, from a signal or from the last
  // window closing, do nothing. The function returns to its caller, as the real ending is posted.
  if (impl_->exiting.exchange(true)) return;
  // Carried out by the event loop after the current command has answered.
  post([this, code] { impl_->finish(code); });
}

bool App::allow_folder(const std::string& folder) { return impl_->scope.allow(folder); }

bool App::has_window(const std::string& label) {
  std::lock_guard lk(impl_->labels_mu);
  return impl_->labels.count(label) > 0;
}

bool App::under_test() const { return impl_->options.test_commands; }

std::vector<std::string> App::window_labels() {
  std::lock_guard lk(impl_->labels_mu);
  return {impl_->labels.begin(), impl_->labels.end()};
}

Status App::open_window(const WindowOptions& opts) {
  return impl_->sync([&]() -> Status {
    // Checked on the event loop, together with the label, so that no window is added while
    // quitting takes the others down and no two windows share a label.
    if (impl_->exiting.load()) return std::string("Quorins is quitting");
    if (opts.label.empty()) return std::string("a window needs a label");
    if (impl_->find(opts.label)) return "a window labelled " + opts.label + " already exists";
    impl_->create_window(opts);
    return std::nullopt;
  });
}

// Runs `body` on the event loop with `w` and `gw` ready, and reports an unknown label as an error.
// The body may return its own error early; reaching its end means success. A comma in it that is
// not inside parentheses would be read as the start of another macro argument, since braces do not
// protect it.
#define WITH_WINDOW(label, body)                                 \
  impl_->sync([&]() -> Status {                                  \
    Win* w = impl_->find(label);                                 \
    if (!w) return no_window_text(label);                        \
    GtkWindow* gw = GTK_WINDOW(w->window);                       \
    (void)gw;                                                    \
    body;                                                        \
    return std::nullopt;                                         \
  })

Status App::close_window(const std::string& label) {
  // The hook is told while the window still exists. Destroying it frees `w`, so nothing may follow
  // that in the body.
  return WITH_WINDOW(label, {
    w->close_requested();
    gtk_widget_destroy(w->window);
  });
}

Status App::show_window(const std::string& label, bool visible) {
  return WITH_WINDOW(label, visible ? gtk_widget_show(w->window) : gtk_widget_hide(w->window));
}

Status App::set_position(const std::string& label, int32_t x, int32_t y) {
  // Callers give physical pixels and GTK takes logical ones. The division drops the fraction: 301
  // at scale 2 becomes 150.
  return WITH_WINDOW(label, {
    const int s = impl_->scale_of(w);
    gtk_window_move(gw, x / s, y / s);
  });
}

Status App::set_size(const std::string& label, uint32_t width, uint32_t height) {
  // The size is capped at 1,048,576 before the conversion to int, so a huge unsigned value cannot
  // turn negative, and a size of 0 becomes 1. For a fixed-size window the hints change first, as
  // the old minimum and maximum would hold it at its former size.
  return WITH_WINDOW(label, {
    const int s = impl_->scale_of(w);
    const int wd = std::max(1, int(std::min<uint32_t>(width, 1u << 20) / uint32_t(s)));
    const int ht = std::max(1, int(std::min<uint32_t>(height, 1u << 20) / uint32_t(s)));
    // A window the person cannot resize still takes the sizes the app gives it.
    if (w->fixed_size) fix_size(gw, wd, ht);
    gtk_window_resize(gw, wd, ht);
  });
}

Status App::set_title(const std::string& label, const std::string& title) {
  return WITH_WINDOW(label, gtk_window_set_title(gw, title.c_str()));
}

Status App::set_ignore_cursor_events(const std::string& label, bool ignore) {
  return WITH_WINDOW(label, {
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) return std::string("the window is not ready");
    w->click_through = ignore;
    if (ignore) {
      cairo_region_t* empty = cairo_region_create();
      // With no area taking input, clicks pass to whatever lies below. The choice was also stored
      // in the Win, so on_map can repeat it once the window is mapped.
      gdk_window_input_shape_combine_region(gdk, empty, 0, 0);
      cairo_region_destroy(empty);
    } else {
      // A null region removes the input shape, and the whole window takes clicks again.
      gdk_window_input_shape_combine_region(gdk, nullptr, 0, 0);
    }
    // Out at once: the next click may already be on its way from another program.
    gdk_display_flush(gdk_window_get_display(gdk));
  });
}

bool App::is_composited() { return impl_->composited.load(); }

Status App::set_visible_region(const std::string& label, const std::optional<std::vector<LogicalRect>>& parts) {
  return impl_->sync([&]() -> Status {
    Win* w = impl_->find(label);
    if (!w) return no_window_text(label);
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    if (!gdk) return std::string("the window is not ready");
    if (!GDK_IS_X11_WINDOW(gdk)) return std::string("not an X11 window");
    // Straight to the X server: GDK drops some bounding-shape changes of a toplevel (an empty
    // region among them).
    Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
    const xcb_window_t xid = xcb_window_t(GDK_WINDOW_XID(gdk));
    xcb_connection_t* c = XGetXCBConnection(dpy);
    XFlush(dpy);  // keeps the order with what GDK has asked so far
    if (!parts) {
      // No list at all removes the shape, so the whole window is visible. An empty list is
      // something else: it sets a shape of no rectangles, and nothing shows.
      xcb_shape_mask(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, xid, 0, 0, XCB_NONE);
    } else {
      const int64_t s = impl_->scale_of(w);
      std::vector<xcb_rectangle_t> rects;
      for (const auto& p : *parts) {
        // Worked out in 64 bits, so scaling cannot overflow, then limited to the 16-bit range of
        // the X protocol. A part at x 10 with width 20 and scale 2 covers 20 to 60.
        const int64_t x0 = std::clamp<int64_t>(p.x * s, INT16_MIN, INT16_MAX);
        const int64_t y0 = std::clamp<int64_t>(p.y * s, INT16_MIN, INT16_MAX);
        const int64_t x1 = std::clamp<int64_t>((int64_t{p.x} + p.width) * s, INT16_MIN, INT16_MAX);
        const int64_t y1 = std::clamp<int64_t>((int64_t{p.y} + p.height) * s, INT16_MIN, INT16_MAX);
        // Parts that are empty, or that the limits have reduced to nothing, are left out.
        if (x1 > x0 && y1 > y0)
          rects.push_back({int16_t(x0), int16_t(y0), uint16_t(std::min<int64_t>(x1 - x0, UINT16_MAX)),
                           uint16_t(std::min<int64_t>(y1 - y0, UINT16_MAX))});
      }
      // The parts come in no promised order, so the server is told not to rely on one.
      xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, xid, 0, 0,
                           uint32_t(rects.size()), rects.data());
    }
    xcb_flush(c);
    return std::nullopt;
  });
}

Status App::set_always_on_top(const std::string& label, bool on) {
  return WITH_WINDOW(label, gtk_window_set_keep_above(gw, on));
}

Status App::set_always_on_bottom(const std::string& label, bool on) {
  return WITH_WINDOW(label, gtk_window_set_keep_below(gw, on));
}

Status App::set_focus(const std::string& label) {
  // Raising the window is not enough for typing to reach the page; the web view inside it must
  // take the focus too.
  return WITH_WINDOW(label, {
    gtk_window_present_with_time(gw, GDK_CURRENT_TIME);
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
  });
}

Status App::unminimize(const std::string& label) { return WITH_WINDOW(label, gtk_window_deiconify(gw)); }

// Only sets the flag; on_permission reads it the next time the page asks, so this has to come
// before the page's request.
Status App::allow_media(const std::string& label) { return WITH_WINDOW(label, w->media_allowed = true); }

Status App::copy_text(const std::string& text) {
  return impl_->sync([&]() -> Status { return put_on_clipboard(text); });
}

#undef WITH_WINDOW

Outcome<PhysicalPosition> App::outer_position(const std::string& label) {
  return impl_->sync([&]() -> Outcome<PhysicalPosition> {
    Win* w = impl_->find(label);
    if (!w) return Outcome<PhysicalPosition>::fail(no_window_text(label));
    // Asks GDK afresh and also renews the place that window_place gives out.
    return Outcome<PhysicalPosition>::ok(impl_->place_of(w));
  });
}

Outcome<WindowPlace> App::window_place(const std::string& label) {
  // Reads the last recorded place without going to the event loop, so a worker can ask often and
  // is not held up by a busy interface. The answer may be a moment older than that of
  // outer_position.
  std::lock_guard lk(impl_->places_mu);
  auto it = impl_->places.find(label);
  if (it == impl_->places.end()) return Outcome<WindowPlace>::fail(no_window_text(label));
  return Outcome<WindowPlace>::ok(it->second);
}

Outcome<PhysicalSize> App::outer_size(const std::string& label) {
  return impl_->sync([&]() -> Outcome<PhysicalSize> {
    Win* w = impl_->find(label);
    if (!w) return Outcome<PhysicalSize>::fail(no_window_text(label));
    GdkWindow* gdk = gtk_widget_get_window(w->window);
    GdkRectangle r{0, 0, 0, 0};
    // The frame extents include what the window manager draws around the window. Without a
    // GdkWindow the size is reported as 0 by 0.
    if (gdk) gdk_window_get_frame_extents(gdk, &r);
    const int s = impl_->scale_of(w);
    return Outcome<PhysicalSize>::ok({uint32_t(std::max(0, r.width * s)), uint32_t(std::max(0, r.height * s))});
  });
}

Outcome<PhysicalSize> App::inner_size(const std::string& label) {
  return impl_->sync([&]() -> Outcome<PhysicalSize> {
    Win* w = impl_->find(label);
    if (!w) return Outcome<PhysicalSize>::fail(no_window_text(label));
    GtkAllocation al;
    // Only the web view's area counts here. Negative values are raised to 0 before the conversion,
    // so they cannot wrap into huge unsigned sizes.
    gtk_widget_get_allocation(GTK_WIDGET(w->view), &al);
    const int s = impl_->scale_of(w);
    return Outcome<PhysicalSize>::ok({uint32_t(std::max(0, al.width * s)), uint32_t(std::max(0, al.height * s))});
  });
}

Outcome<double> App::scale_factor(const std::string& label) {
  return impl_->sync([&]() -> Outcome<double> {
    Win* w = impl_->find(label);
    if (!w) return Outcome<double>::fail(no_window_text(label));
    return Outcome<double>::ok(double(impl_->scale_of(w)));
  });
}

}  // namespace q::shell
