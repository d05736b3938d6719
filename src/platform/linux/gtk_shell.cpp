/*
 * Runs the host's windows on GTK: run() starts a GApplication whose startup step builds the web
 * context and the main window, and signals drive the rest. A page's message enters at
 * on_bridge_message, is tied to a window by label and to a page by URI, goes to the dispatcher and
 * comes back through answer() on the main thread. Page files take another path, through the custom
 * scheme into serve(). windows_ owns the Window records; the destroy signal removes them, and
 * closing "main" takes the other windows along. finish() keeps main-thread callbacks running while
 * a last piece of work runs on another thread.
 */
#include "platform/linux/gtk_shell.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "core/data_dir.h"
#include "core/fault.h"
#include "core/json.h"
#include "core/log.h"
#include "platform/file_text.h"
#include "platform/bridge_script.h"
#include "platform/linux/gtk_test_hook.h"
#include "platform/linux/main_thread.h"
#include "platform/bridge_message.h"
#include "platform/monitor_choice.h"
#include "platform/web_content.h"

namespace vokar::platform {
namespace {
// Room for the window manager's title bar, which a window's size leaves out.
constexpr int kTitleBar = 40;

using gtk::run_on_main;


// The cast drops the function's signature, so the compiler no longer checks a handler against its
// signal: parameters and return type must be matched by hand.
template <class F>
GCallback callback(F* fn) {
  return reinterpret_cast<GCallback>(fn);
}

bool starts_with(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

// Whose bridge messages these are: the label is fixed when the window's web
// view is built, never taken from the page.
struct Endpoint {
  GtkShell* shell;
  std::string label;
};

// GLib calls this when the signal connection goes away, which ties the Endpoint's life to the
// content manager it is connected to.
void drop_endpoint(gpointer data, GClosure*) { delete static_cast<Endpoint*>(data); }

// The reply of one bridge message, released on the event-loop thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
  // Takes over one reference to each object without adding any, so the caller must have taken them
  // beforehand. The last shared_ptr copy gives them back.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : reply(r), js(c) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(js);
  }
};

// reply.json is pasted in unquoted and must already be valid JSON: ok with [1,2] becomes
// {"ok":true,"value":[1,2]}. The text is built on the calling thread; the WebKit and JavaScript
// objects are touched in the posted part, since they belong to the main thread.
void answer(const std::shared_ptr<PendingReply>& pending, const bridge::Reply& reply) {
  std::string text = std::string("{\"ok\":") + (reply.ok ? "true" : "false") + ",\"value\":" + reply.json + "}";
  run_on_main([pending, text = std::move(text)] {
    JSCValue* value = jsc_value_new_string(pending->js, text.c_str());
    webkit_script_message_reply_return_value(pending->reply, value);
    g_object_unref(value);
  });
}

GdkRGBA to_rgba(Rgb c) {
  return GdkRGBA{c.red / 255.0, c.green / 255.0, c.blue / 255.0, 1.0};
}

// "text/html; charset=utf-8" becomes "text/html". Without a semicolon find gives npos and the
// whole type is kept.
std::string mime_only(std::string_view type) { return std::string(type.substr(0, type.find(';'))); }

// Web storage (local storage, caches) lives beside the host's own files.
WebKitWebsiteDataManager* website_data() {
  // With no data directory the web view still works, but its storage lives in memory and is gone
  // at exit.
  auto dir = core::data_dir();
  if (!dir) return webkit_website_data_manager_new_ephemeral();
  std::string data = (*dir / "webview").string();
  std::string cache = (*dir / "webview-cache").string();
  return webkit_website_data_manager_new("base-data-directory", data.c_str(), "base-cache-directory",
                                         cache.c_str(), nullptr);
}

// Whether this machine has a GPU that renders: a DRM render node.
bool has_render_node() {
  // The error_code overloads keep a missing or unreadable /dev/dri from throwing: the loop is then
  // not entered and the answer is false.
  std::error_code error;
  for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end; it.increment(error))
    if (it->path().filename().string().starts_with("renderD")) return true;
  return false;
}

// Without a GPU the web view's GL painting runs on Mesa's software
// rasterizer, which makes every repaint of the sell screen's product grid
// cost tens of milliseconds; the engine's own CPU painting is several times
// faster there. The DMA-BUF renderer has no GPU buffers to share there
// either, yet it starts Mesa's software EGL in this process before the web
// process may start (about 100 ms of every start on the test machine).
// Set before the web process starts (it inherits the environment) and
// before the host starts any thread; a value the user set stays.
void choose_painting() {
  if (has_render_node()) return;
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
}

void on_destroy(GtkWidget*, gpointer window);
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer window);
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer window);
gboolean on_map_change(GtkWidget*, GdkEvent*, gpointer window);

}  // namespace

namespace {

// The signal handlers reach the one shell of the process through this.
GtkShell* g_shell = nullptr;

// The handlers check g_shell because the shell's destructor clears it; a signal arriving after
// that is ignored.
void on_destroy(GtkWidget*, gpointer window) {
  if (g_shell) g_shell->on_window_destroyed(static_cast<GtkShell::Window*>(window));
}

// FALSE lets GTK go on with its own handling of the event.
gboolean on_configure(GtkWidget*, GdkEvent*, gpointer window) {
  if (g_shell) g_shell->on_window_changed(static_cast<GtkShell::Window*>(window));
  return FALSE;
}

// The new state is stored before the call because on_window_changed reads it to decide whether the
// current size counts as the normal one.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer window) {
  auto* w = static_cast<GtkShell::Window*>(window);
  w->state = event->new_window_state;
  if (g_shell) g_shell->on_window_changed(w);
  return FALSE;
}

// Serves both map and unmap, so showing and hiding a window are reported as changes too.
gboolean on_map_change(GtkWidget*, GdkEvent*, gpointer window) {
  if (g_shell) g_shell->on_window_changed(static_cast<GtkShell::Window*>(window));
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window) {
  if (event != WEBKIT_LOAD_FINISHED || !g_shell) return;
  if (auto* hook = g_shell->test_hook()) hook->load_finished(*static_cast<GtkShell::Window*>(window));
}

// A crashed page leaves a blank window in front of the cashier: load it again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  // Other reasons, such as exceeding the memory limit, do not lead to a reload here.
  if (reason == WEBKIT_WEB_PROCESS_CRASHED) webkit_web_view_reload(view);
}

// The page's own alert and confirm boxes become native dialogs.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* dialog, gpointer) {
  auto type = webkit_script_dialog_get_dialog_type(dialog);
  // Prompt and before-unload boxes return FALSE, which leaves them to WebKit's own handling.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  // For a view outside any window this returns the topmost widget itself, hence the GTK_IS_WINDOW
  // test before it is used as a parent.
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWidget* box = gtk_message_dialog_new(
      GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
      static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_MESSAGE_INFO : GTK_MESSAGE_QUESTION,
      type == WEBKIT_SCRIPT_DIALOG_ALERT ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s",
      webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), core::kProductName);
  // Going through run_dialog records the box as the open dialog, so the test hook can answer it
  // like the shell's own. The page's script waits until this handler returns.
  int response = g_shell ? g_shell->run_dialog(GTK_DIALOG(box)) : gtk_dialog_run(GTK_DIALOG(box));
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM)
    webkit_script_dialog_confirm_set_confirmed(dialog, response == GTK_RESPONSE_OK);
  gtk_widget_destroy(box);
  return TRUE;
}

}  // namespace

#ifndef VOKAR_DEV_SERVER
#define VOKAR_DEV_SERVER ""
#endif

// The policy text is built once and sent with every response of serve(). A dev server given in the
// options wins over the compiled-in one. The painting choice is made here because run() comes
// later and starts the web view.
GtkShell::GtkShell(DesktopOptions options)
    : options_(std::move(options)), csp_(content_security_policy(configured_api_servers())) {
  if (options_.dev_server.empty()) options_.dev_server = VOKAR_DEV_SERVER;
  choose_painting();
}

// The null checks matter because run() can return before the application or the context exists.
// Closing the lock file's descriptor also gives up the instance lock.
GtkShell::~GtkShell() {
  if (g_shell == this) g_shell = nullptr;
  if (context_) g_object_unref(context_);
  if (main_css_) g_object_unref(main_css_);
  if (app_) g_object_unref(app_);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

// The pointer belongs to windows_ and dies when the window is destroyed. Look it up again after
// anything that runs the event loop, such as a dialog.
GtkShell::Window* GtkShell::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// The page name comes without a leading slash: "index.html" becomes the origin followed by
// "/index.html".
std::string GtkShell::page_uri(const std::string& page) const {
  if (!options_.dev_server.empty()) return options_.dev_server + "/" + page;
  return std::string(kOrigin) + "/" + page;
}

// Navigation and bridge calls both ask here, so a page that may be shown in a window and a page
// that may speak for it are judged by the same rule.
bool GtkShell::trusted_origin(std::string_view uri) const {
  return trusted_page(uri, kOrigin, options_.dev_server);
}

// Builds a window and starts loading its page, but leaves showing it to the caller. The label must
// not be in use: the signals hold the raw Window pointer, and replacing an entry would free a
// record that a living widget still refers to. The record sits behind a unique_ptr, so its address
// stays the same when it moves into the map.
GtkShell::Window* GtkShell::create_window(const std::string& label, const std::string& title,
                                          const std::string& page, int width, int height) {
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = label;
  w->window = GTK_WINDOW(gtk_application_window_new(app_));
  gtk_window_set_title(w->window, title.c_str());
  gtk_window_set_default_size(w->window, width, height);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Frames inside a page do not get the script. The two null lists set no address filter, so it
  // runs in whatever top-level page the view loads.
  WebKitUserScript* script =
      webkit_user_script_new(bridge_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandlerName,
                                                                         nullptr);
  // The part after "::" must equal the name registered above, or the handler is not called.
  std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  // The Endpoint is handed over to the connection, which frees it through drop_endpoint.
  g_signal_connect_data(content, signal.c_str(), callback(&GtkShell::on_bridge_message),
                        new Endpoint{this, label}, drop_endpoint, GConnectFlags(0));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, !options_.dev_server.empty());
  // Page console output helps a failing end-to-end test (the driver skips
  // lines that are not JSON).
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options_.test_hook);
  WebKitWebsitePolicies* policies =
      webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
  // Context, content manager and policies can be set at construction only, hence g_object_new
  // instead of setters. The view takes its own references, so the local ones are dropped right
  // after; context_ stays with the shell.
  w->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                         "user-content-manager", content, "settings", settings,
                                         "website-policies", policies, nullptr));
  g_object_unref(policies);
  g_object_unref(settings);
  g_object_unref(content);
  // Shown until the page has painted something itself, so the window does not open with a flash of
  // another colour.
  GdkRGBA background = to_rgba(kMainBackground);
  webkit_web_view_set_background_color(w->view, &background);

  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  // Connected before the load begins, so that its first events already find their handlers. The
  // window's handlers get the Window record, the policy handlers the shell.
  g_signal_connect(w->window, "destroy", callback(&on_destroy), w);
  g_signal_connect(w->window, "configure-event", callback(&on_configure), w);
  g_signal_connect(w->window, "window-state-event", callback(&on_window_state), w);
  g_signal_connect(w->window, "map-event", callback(&on_map_change), w);
  g_signal_connect(w->window, "unmap-event", callback(&on_map_change), w);
  g_signal_connect(w->view, "load-changed", callback(&on_load_changed), w);
  g_signal_connect(w->view, "web-process-terminated", callback(&on_web_process_terminated), w);
  g_signal_connect(w->view, "script-dialog", callback(&on_script_dialog), w);
  g_signal_connect(w->view, "decide-policy", callback(&GtkShell::on_decide_policy), this);
  g_signal_connect(w->view, "create", callback(&GtkShell::on_create_view), this);

  // Registered before loading, because on_bridge_message looks the label up and refuses a message
  // whose window it does not find.
  windows_.insert_or_assign(label, std::move(owned));
  webkit_web_view_load_uri(w->view, page_uri(page).c_str());
  return w;
}

// Navigation stays on the interface's own origin: a link elsewhere opens in
// the system's browser, so no foreign page ever sees the bridge.
gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                    WebKitPolicyDecisionType type, gpointer self) {
  // Other decisions, such as those on responses, are left to WebKit's default.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  std::string uri = webkit_uri_request_get_uri(request);
  auto* shell = static_cast<GtkShell*>(self);
  // A new-window request does not pass here even for the interface's own pages: it is ignored, and
  // at most handed to the system below.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (shell->trusted_origin(uri) || uri == "about:blank"))
    return FALSE;
  webkit_policy_decision_ignore(decision);
  // Other schemes, file: for example, are dropped without a message.
  if (starts_with(uri, "https://") || starts_with(uri, "http://") || starts_with(uri, "mailto:"))
    g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
  return TRUE;
}

GtkWidget* GtkShell::on_create_view(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // handled as a new-window decision above
}

// Records position and size while the window is in its normal state. A window of 1200 by 800 that
// is then maximized keeps 1200 by 800 on record, so un-maximizing it after the next start gives a
// sensible size.
void GtkShell::on_window_changed(Window* w) {
  GdkWindowState state = w->state;
  if (gtk_widget_get_visible(GTK_WIDGET(w->window)) &&
      !(state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN |
                 GDK_WINDOW_STATE_ICONIFIED))) {
    gtk_window_get_position(w->window, &w->normal.x, &w->normal.y);
    gtk_window_get_size(w->window, &w->normal.width, &w->normal.height);
  }
  if (test_hook_) test_hook_->window_changed(*w, "changed");
}

// Runs inside the widget's destroy signal, while the record is still in windows_. The label is
// copied because erasing the entry frees w.
void GtkShell::on_window_destroyed(Window* w) {
  std::string label = w->label;
  if (test_hook_) test_hook_->window_changed(*w, "destroyed");
  if (label == "main") {
    // Must come before the erase below: it finds the main window through windows_.
    save_main_state();
    // The customer display (and anything else) ends with the main window.
    std::vector<GtkWidget*> others;
    // Gathered first, because destroying a window re-enters this function and erases its entry,
    // which would break an iteration over the map.
    for (auto& [other, entry] : windows_)
      if (other != "main") others.push_back(GTK_WIDGET(entry->window));
    for (GtkWidget* widget : others) gtk_widget_destroy(widget);
  }
  windows_.erase(label);
}

// Writes nothing until the main window has been shown once, so a start that fails early does not
// overwrite the state saved by the previous run.
void GtkShell::save_main_state() {
  Window* w = find_window("main");
  if (!w || !state_file_ || !main_shown_once_) return;
  WindowState s = w->normal;
  // The normal size is unset when the window was not seen in its normal state and nothing was
  // restored; GTK's current size stands in then.
  if (s.width <= 0 || s.height <= 0) gtk_window_get_size(w->window, &s.width, &s.height);
  s.maximized = (w->state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  s.fullscreen = (w->state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  s.decorated = gtk_window_get_decorated(w->window);
  if (auto saved = save_window_state(*state_file_, "main", s); !saved)
    core::log_warning("window state not saved: %s", saved.error().c_str());
}

// Needs the main window to exist, and has to come before it is shown for the placement to apply
// from the start. The path is kept even when nothing was saved yet, so that a first run can save
// on closing.
void GtkShell::restore_main_geometry_impl(const std::filesystem::path& state_file) {
  state_file_ = state_file;
  Window* w = find_window("main");
  if (!w) return;
  auto states = load_window_states(state_file);
  auto it = states.find("main");
  if (it == states.end()) return;
  saved_main_ = it->second;
  // The work areas, the primary monitor's first: a window saved on a
  // larger screen is fitted to this one.
  std::vector<Rect> monitors;
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    // Work areas leave out panels. For a decorated window the title bar goes off too: a work area
    // 1080 high counts as 1040.
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    GdkRectangle g;
    gdk_monitor_get_workarea(monitor, &g);
    // The size leaves out the window manager's title bar: room for it.
    if (it->second.decorated) g.height -= kTitleBar;
    // Putting the primary at the front keeps the others in GDK's order. If GDK names no primary,
    // none matches and the list stays as it came.
    if (monitor == primary) monitors.insert(monitors.begin(), {g.x, g.y, g.width, g.height});
    else monitors.push_back({g.x, g.y, g.width, g.height});
  }
  Placement p = place_saved_window(it->second, kMainMinWidth, kMainMinHeight, monitors);
  gtk_window_set_default_size(w->window, p.width, p.height);
  gtk_window_resize(w->window, p.width, p.height);
  // Filled in by hand because a window that opens maximized may close without having been in its
  // normal state; saving then keeps these values.
  w->normal.width = p.width;
  w->normal.height = p.height;
  // Without a position the window manager chooses the place.
  if (p.x && p.y) {
    gtk_window_move(w->window, *p.x, *p.y);
    w->normal.x = *p.x;
    w->normal.y = *p.y;
  }
  gtk_window_set_decorated(w->window, it->second.decorated);
}

void GtkShell::show_main_window_impl() {
  Window* w = find_window("main");
  if (!w) return;
  // Asked for before showing, so the window appears in that state and does not first flash up at
  // its normal size.
  if (saved_main_ && saved_main_->maximized) gtk_window_maximize(w->window);
  if (saved_main_ && saved_main_->fullscreen) gtk_window_fullscreen(w->window);
  gtk_widget_show(GTK_WIDGET(w->window));
  // From here on save_main_state may write.
  main_shown_once_ = true;
  gtk_window_present(w->window);
}

void GtkShell::focus_main_window_impl() {
  Window* w = find_window("main");
  // A hidden main window stays hidden: bringing it up for the first time is left to
  // show_main_window_impl.
  if (!w || !gtk_widget_get_visible(GTK_WIDGET(w->window))) return;
  gtk_window_deiconify(w->window);
  gtk_window_present(w->window);
}

void GtkShell::set_main_background_impl(Rgb c) {
  Window* w = find_window("main");
  if (!w) return;
  // One provider is made and reused: loading new rules into it replaces the old ones, where adding
  // a provider per call would pile them up.
  if (!main_css_) {
    main_css_ = gtk_css_provider_new();
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(w->window)),
                                   GTK_STYLE_PROVIDER(main_css_),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  std::string css = "window { background-color: rgb(" + std::to_string(c.red) + "," +
                    std::to_string(c.green) + "," + std::to_string(c.blue) + "); }";
  GError* error = nullptr;
  if (!gtk_css_provider_load_from_data(main_css_, css.c_str(), -1, &error)) {
    g_clear_error(&error);
    return;  // the web view keeps its colour when the window's could not be set
  }
  GdkRGBA rgba = to_rgba(c);
  webkit_web_view_set_background_color(w->view, &rgba);
}

// The first flag of the result says that a monitor was chosen for the display, the second that it
// was open already. For an open display the first is false wherever it stands.
Expected<CustomerDisplayOpened> GtkShell::open_customer_display_impl() {
  if (Window* d = find_window("customer-display")) {
    gtk_window_deiconify(d->window);
    gtk_widget_show(GTK_WIDGET(d->window));
    return CustomerDisplayOpened{false, true};
  }
  GdkDisplay* display = gdk_display_get_default();
  Window* main = find_window("main");
  std::optional<MonitorOrigin> main_origin;
  // A main window that is hidden or has no GDK window yet leaves the origin empty, and the choice
  // is made without it.
  if (main && gtk_widget_get_visible(GTK_WIDGET(main->window))) {
    if (GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(main->window))) {
      if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk_window)) {
        GdkRectangle g;
        gdk_monitor_get_geometry(monitor, &g);
        main_origin = MonitorOrigin{g.x, g.y};
      }
    }
  }
  std::vector<MonitorOrigin> origins;
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle g;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &g);
    origins.push_back({g.x, g.y});
  }
  // The result is an index into origins. That list was filled in GDK's monitor order without gaps,
  // so the same number can name the monitor for full screen below.
  auto target = choose_customer_display_monitor(main_origin, origins);

  Window* d = create_window("customer-display", kCustomerDisplayTitle, kCustomerDisplayPage, 1024, 768);
  // The cashier goes on typing in the main window.
  gtk_window_set_focus_on_map(d->window, FALSE);
  if (target) {
    const MonitorOrigin& at = origins[*target];
    // Moved before it is shown, so that it maps on the chosen monitor; full screen follows once it
    // is there.
    gtk_window_move(d->window, at.x, at.y);
    gtk_widget_show(GTK_WIDGET(d->window));
    gtk_window_fullscreen_on_monitor(d->window, gtk_window_get_screen(d->window), static_cast<int>(*target));
  } else {
    gtk_window_set_position(d->window, GTK_WIN_POS_CENTER);
    gtk_widget_show(GTK_WIDGET(d->window));
  }
  // Presented last, to bring the main window back to the front after the new one appeared.
  if (main && gtk_widget_get_visible(GTK_WIDGET(main->window))) gtk_window_present(main->window);
  return CustomerDisplayOpened{target.has_value(), false};
}

void GtkShell::close_customer_display_impl() {
  // The destroy signal removes the entry from windows_, so the next opening builds a new window.
  // With no display open nothing happens.
  if (Window* d = find_window("customer-display")) gtk_widget_destroy(GTK_WIDGET(d->window));
}

Status GtkShell::open_external_impl(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // Copied before the error is cleared, as clearing frees the message.
  std::string text = error ? error->message : "no application handles this link";
  g_clear_error(&error);
  return unexpected("The link could not be opened: " + text + ".");
}

void GtkShell::notify_impl(const std::string& title, const std::string& body) {
  if (!app_) return;
  GNotification* notification = g_notification_new(title.c_str());
  if (!body.empty()) g_notification_set_body(notification, body.c_str());
  // The null id makes every notification separate; a shared id would let a new one replace the
  // last.
  g_application_send_notification(G_APPLICATION(app_), nullptr, notification);
  g_object_unref(notification);
}

// The main window is destroyed before the application quits, because its destroy handler saves the
// state and closes the other windows; g_application_quit by itself just ends the loop. run()
// returns the code recorded here.
void GtkShell::quit_impl(int code) {
  exit_code_ = code;
  quit_requested_ = true;
  if (Window* main = find_window("main")) gtk_widget_destroy(GTK_WIDGET(main->window));
  if (app_) g_application_quit(G_APPLICATION(app_));
}

// Both arguments are pasted into a script and must be JSON text, the event name with its quotes:
// "x" and {"n":1} give emit("x",{"n":1}). A page without the bridge object stops at the && and
// does nothing. The script goes to all windows, and its result is dropped.
void GtkShell::emit_impl(const std::string& event_json, const std::string& payload_json) {
  std::string script = "window.__VOKAR__&&window.__VOKAR__.emit(" + event_json + "," + payload_json + ");";
  for (auto& [label, w] : windows_)
    webkit_web_view_evaluate_javascript(w->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

void GtkShell::post_to_ui(std::function<void()> fn) { run_on_main(std::move(fn)); }

bool GtkShell::on_ui_thread() const { return gtk::on_main_thread(); }

// TRUE tells WebKit that the reply is taken care of, even when it comes later. Refusals go through
// answer() as well, so the page's call does not stay pending.
gboolean GtkShell::on_bridge_message(WebKitUserContentManager*, JSCValue* value,
                                     WebKitScriptMessageReply* reply, gpointer data) {
  auto* endpoint = static_cast<Endpoint*>(data);
  GtkShell* shell = endpoint->shell;
  // WebKit's own reference may end with this handler while the command is still running.
  // PendingReply takes over this one and the context's.
  webkit_script_message_reply_ref(reply);
  auto pending = std::make_shared<PendingReply>(
      reply, JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))));

  if (!jsc_value_is_string(value)) {
    answer(pending, bridge::fail_text("a bridge message must be text"));
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  BridgeMessage message = read_bridge_message(text ? text : "", endpoint->label);
  g_free(text);
  if (!message.invocation) {
    answer(pending, message.refusal);
    return TRUE;
  }
  bridge::Invocation invocation = std::move(*message.invocation);

  // Only the interface's own pages speak for a window; anything else the
  // view shows is refused as an unknown caller.
  Window* w = shell->find_window(endpoint->label);
  // The address is read from the view and not from the message, so a page cannot claim another
  // one. It is null while the view has loaded nothing, which counts as a refusal.
  const char* uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
  if (!shell->dispatcher_ || !uri || !shell->trusted_origin(uri)) {
    answer(pending, bridge::fail_text("Command " + invocation.command + " not allowed by ACL"));
    return TRUE;
  }
  // The callback holds the pending reply, so it may run after this handler has returned and from
  // another thread; answer() moves the work to the main thread.
  shell->dispatcher_->dispatch(std::move(invocation),
                               [pending](bridge::Reply result) { answer(pending, result); });
  return TRUE;
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkShell*>(self)->serve(request);
}

// Each branch that finds content sets body and type; whatever leaves body empty, be it a foreign
// origin, an unknown path or an unreadable file, ends in the one 404 below.
void GtkShell::serve(WebKitURISchemeRequest* request) {
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  std::string_view path = raw_path ? raw_path : "";
  std::optional<std::string> body;
  std::string type;
  // The added slash makes the origin match whole: a host whose name merely begins with the same
  // letters is turned away.
  if (starts_with(uri, std::string(kOrigin) + "/")) {
    if (options_.test_pages && starts_with(path, "/test/")) {
      // Test pages from a folder, same origin as the interface; nothing
      // outside that folder.
      std::string_view rel = path.substr(6);
      // The six characters of "/test/" are cut off: "/test/a/b.html" is looked up as "a/b.html".
      if (auto file = file_under(*options_.test_pages, rel)) {
        if ((body = read_file_text(*file))) type = media_type(file->filename().string());
      }
    } else if (const EmbeddedFile* file = find_web_file(embedded_web_files(), path)) {
      if (auto bytes = decompress_web_file(*file)) {
        body = std::move(*bytes);
        type = media_type(file->path);
      } else {
        // An embedded file that does not decompress is logged and then answered as not found.
        core::log_error("%s", bytes.error().c_str());
      }
    }
  }
  int status = 200;
  if (!body) {
    status = 404;
    body = "Not found";
    type = "text/plain; charset=utf-8";
  }
  // Copies the body, because WebKit may read the stream after this function has returned and body
  // is gone.
  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime_only(type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With headers given, WebKit takes the type from them rather than from the
  // response's content type.
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", csp_.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  // Takes over the headers, which is why they are missing from the releases below.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool GtkShell::acquire_instance_lock() {
  // The file stays behind after exit, which does no harm: what counts is the flock, and the kernel
  // drops that when the process ends, even after a crash.
  std::string path = std::string(g_get_user_runtime_dir()) + "/" + core::kAppIdentifier + ".lock";
  lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lock_fd_ < 0) return true;  // no lock to be had: run rather than refuse to start
  // LOCK_NB makes a second launch find out at once instead of waiting for the first to end. The
  // descriptor stays open for the shell's lifetime, as closing it would release the lock.
  return ::flock(lock_fd_, LOCK_EX | LOCK_NB) == 0;
}

void GtkShell::on_startup(GApplication*, gpointer self) { static_cast<GtkShell*>(self)->startup(); }

void GtkShell::startup() {
  // Without a session bus GLib runs every launch as its own instance.
  if (!g_application_get_dbus_connection(G_APPLICATION(app_)) && !acquire_instance_lock()) {
    core::log_info("%s is already running.", core::kProductName);
    // Not a failure here: the flag makes on_activate do nothing and run() return the exit code 0
    // set below.
    setup_failed_ = true;
    exit_code_ = 0;
    g_application_quit(G_APPLICATION(app_));
    return;
  }
  WebKitWebsiteDataManager* data = website_data();
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // Must be registered before create_window, which at once loads a page that may come through this
  // scheme.
  webkit_web_context_register_uri_scheme(context_, kScheme, &GtkShell::on_scheme_request, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  // The main_page option counts under the test hook alone; a normal run opens index.html.
  std::string page = options_.test_hook ? options_.main_page : "index.html";
  Window* main = create_window("main", kMainWindowTitle, page, kMainWidth, kMainHeight);
  GdkGeometry limits{};
  limits.min_width = kMainMinWidth;
  limits.min_height = kMainMinHeight;
  gtk_window_set_geometry_hints(main->window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  set_main_background_impl(kMainBackground);

  // Made before the setup step, so that a dialog opened during setup already reaches the hook. The
  // main window exists by then too, and setup can work on it.
  if (options_.test_hook) test_hook_ = std::make_unique<TestHook>(*this);
  if (hooks_.setup) {
    if (auto setup = hooks_.setup(); !setup) {
      core::log_error("setup failed: %s", setup.error().c_str());
      setup_failed_ = true;
      exit_code_ = 1;
      gtk_widget_destroy(GTK_WIDGET(main->window));
      g_application_quit(G_APPLICATION(app_));
      return;
    }
  }
  if (test_hook_) test_hook_->started();
}

void GtkShell::on_activate(GApplication*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // Activation can still arrive after a startup that gave up; there is no window to act on then.
  if (shell->setup_failed_) return;
  // The first activation is this launch's own; later ones are second launches.
  if (!shell->activated_) {
    shell->activated_ = true;
    return;
  }
  if (shell->hooks_.second_launch) shell->hooks_.second_launch();
}

// Blocks until the application ends and gives the process's exit code. The dispatcher is kept by
// address and must outlive the shell's use of it.
int GtkShell::run(bridge::Dispatcher& dispatcher, DesktopHooks hooks) {
  gtk::bind_main_thread();
  // The test hook owns standard output; the accessibility bus would start
  // helpers that write there too.
  if (options_.test_hook) g_setenv("NO_AT_BRIDGE", "1", TRUE);
  if (!gtk_init_check(nullptr, nullptr)) {
    std::fputs(
        "vokarstand: no display to open a window on (DISPLAY is not set or not reachable).\n"
        "Run it under a virtual display:\n"
        "  xvfb-run -a -s \"-screen 0 1280x800x24\" dbus-run-session -- vokarstand\n"
        "or without windows: vokarstand --headless\n",
        stderr);
    return 1;
  }
  // Set before the loop starts, since startup runs inside it and uses the hooks, and the signal
  // handlers look for g_shell.
  dispatcher_ = &dispatcher;
  hooks_ = std::move(hooks);
  g_shell = this;
  g_set_prgname("vokarstand");
  g_set_application_name(kMainWindowTitle);
  // The icon the package installs in the icon theme, named after the application.
  gtk_window_set_default_icon_name(core::kAppIdentifier);
  app_ = gtk_application_new(core::kAppIdentifier, G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app_, "startup", callback(&GtkShell::on_startup), this);
  g_signal_connect(app_, "activate", callback(&GtkShell::on_activate), this);
  // A session ending (or Ctrl+C) closes the windows as the user would, so the
  // window state is saved and the workers finish.
  auto on_signal = [](gpointer self) -> gboolean {
    (void)static_cast<GtkShell*>(self)->quit(0);  // never fails on this shell
    return G_SOURCE_CONTINUE;
  };
  // GLib runs this callback from the event loop and not in the signal's own context, so it may
  // destroy windows. Staying installed handles a repeated signal and keeps the ids valid for the
  // removal below.
  guint term = g_unix_signal_add(SIGTERM, on_signal, this);
  guint interrupt = g_unix_signal_add(SIGINT, on_signal, this);
  int status = g_application_run(G_APPLICATION(app_), 0, nullptr);
  g_source_remove(term);
  g_source_remove(interrupt);
  // A code set by quit or by a failed startup wins over GLib's own status, which knows nothing of
  // it.
  if (setup_failed_ || quit_requested_) return exit_code_;
  return status;
}

// The work gets its own thread because it may wait for something posted to the main thread. Run
// here, it would wait for a loop that is not turning; this way the loop goes on until the work is
// done.
void GtkShell::finish(const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
    // The loop below may be asleep with nothing to handle. The flag is set first, so that once
    // woken it sees the work is done; a wake-up that comes just before it sleeps is not lost.
    g_main_context_wakeup(nullptr);
  });
  while (!done) g_main_context_iteration(nullptr, TRUE);
  // After the join nothing more comes from the worker, so the drain below also runs what it posted
  // last. The test hook goes after that, as those callbacks may still use it.
  worker.join();
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  test_hook_.reset();
}

std::unique_ptr<DesktopShell> make_desktop_shell(DesktopOptions options) {
  return std::make_unique<GtkShell>(std::move(options));
}

}  // namespace vokar::platform
