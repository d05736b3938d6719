/*
 * Lets a driver outside the process steer and observe the running shell through standard input and
 * output, one JSON object per line. A GLib watch on standard input leads to read_input, which cuts
 * the bytes into lines and passes them to handle; that acts on the shell and answers with the
 * request's own id. Scripts and spaced key presses finish in later main-loop callbacks, so answers
 * can come in a different order from the requests. Lines about windows, page loads and dialogs
 * carry "event" instead of an id and can appear between a request and its answer.
 */
#include "platform/linux/gtk_test_hook.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>

namespace vokar::platform {
namespace {

using core::Json;

// At end of input read_input removes this source itself; returning G_SOURCE_CONTINUE does not
// bring a removed source back.
gboolean on_input(GIOChannel*, GIOCondition, gpointer self) {
  static_cast<TestHook*>(self)->read_input();
  return G_SOURCE_CONTINUE;
}

// Carries the request's id across the asynchronous script call. The handler for "js" allocates it
// and on_script_done frees it.
struct ScriptCall {
  TestHook* hook;
  Json id;
};

void on_script_done(GObject* source, GAsyncResult* result, gpointer data) {
  // Taking ownership first frees the call on the error return as well as on success.
  std::unique_ptr<ScriptCall> call(static_cast<ScriptCall*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    call->hook->write_line({{"id", call->id}, {"error", error ? error->message : "script failed"}});
    g_clear_error(&error);
    return;
  }
  // A script that returns nothing is answered with null, so the driver cannot tell undefined from
  // a real null. A result that has no JSON form, or whose JSON does not parse, ends up as null
  // too.
  Json out = nullptr;
  if (!jsc_value_is_undefined(value)) {
    char* json = jsc_value_to_json(value, 0);
    if (json) {
      auto parsed = core::parse_json(json);
      if (parsed) out = std::move(*parsed);
      g_free(json);
    }
  }
  g_object_unref(value);
  call->hook->write_line({{"id", call->id}, {"ok", out}});
}

Json monitor_json(GdkMonitor* monitor) {
  GdkRectangle g;
  gdk_monitor_get_geometry(monitor, &g);
  return {{"x", g.x}, {"y", g.y}, {"width", g.width}, {"height", g.height}};
}

// A save dialog drops an accept that comes while it is still taking in the
// folder it was just given (its name entry is not "well formed" yet), as a
// user's click at that moment would be. Accept again every 50 ms until the
// dialog is gone, for at most 10 s.
struct PendingAccept {
  GtkShell* shell;
  // Holding a reference keeps the address from being reused, so the pointer comparison in
  // accept_again cannot mistake a later dialog for this one.
  GtkDialog* dialog;  // a reference of its own
  int tries_left;
};

gboolean accept_again(gpointer data) {
  auto* pending = static_cast<PendingAccept*>(data);
  // Ends when the shell no longer has this dialog open, or when the tries run out: 200 tries at 50
  // ms are the 10 s. This is the one place that drops the reference and the record.
  if (pending->shell->open_dialog() != pending->dialog || pending->tries_left-- <= 0) {
    g_object_unref(pending->dialog);
    delete pending;
    return G_SOURCE_REMOVE;
  }
  gtk_dialog_response(pending->dialog, GTK_RESPONSE_ACCEPT);
  return G_SOURCE_CONTINUE;
}

// Key presses typed into a window one after the other, `gap_ms` apart (0:
// all in one go, as fast as a barcode scanner).
struct PendingKeys {
  TestHook* hook;
  GtkShell* shell;
  std::string label;
  std::u32string text;
  // Index into text of the character to send next; it carries the progress from one timer call to
  // the next.
  std::size_t next;
  guint gap_ms;
  Json id;
};

// Control characters need their own cases because gdk_unicode_to_keyval would turn them into plain
// Unicode key values, not the named keys: '\n' would give 0x0100000A instead of Return. Printable
// ASCII maps to itself, so 'A' gives 0x41.
guint keyval_of(char32_t c) {
  switch (c) {
    case U'\n': return GDK_KEY_Return;
    case U'\t': return GDK_KEY_Tab;
    case U'\x1b': return GDK_KEY_Escape;
    case U'\b': return GDK_KEY_BackSpace;
    default: return gdk_unicode_to_keyval(static_cast<guint32>(c));
  }
}

// One press and release of `keyval` on `window`, with the hardware key code
// the keyboard map gives it (the page reads the code from it).
void send_key(GtkWindow* window, guint keyval) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  // A window that is not realized has no GdkWindow, and the key is then dropped silently.
  if (!gdk_window) return;
  GdkDisplay* display = gdk_window_get_display(gdk_window);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  guint16 code = 0;
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  // Uses the first key that produces this value. If the layout has none, the code stays 0 and the
  // event still goes out with its keyval.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) && n > 0)
    code = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // The event owns this reference, and gdk_event_free releases it.
    event->key.window = GDK_WINDOW(g_object_ref(gdk_window));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = keyval;
    event->key.hardware_keycode = code;
    if (keyboard) gdk_event_set_device(event, keyboard);
    // Hands the event straight to GTK, so it reaches this window without depending on which window
    // the desktop has focused.
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

}  // namespace

// Serves both as a timer callback and as a direct call. With a gap of 0 the loop sends the whole
// text in one call; otherwise each call sends one key and breaks. For "ab" with a gap of 50, the
// first tick sends 'a' and continues, the second sends 'b', answers and removes the timer. The
// text must not be empty, since a character is read before the length is checked; handle refuses
// empty text.
gboolean type_next_key(gpointer data) {
  auto* pending = static_cast<PendingKeys*>(data);
  // Looked up by label on each call, because the window may have been closed between two keys. In
  // that case typing stops and the driver gets an error.
  GtkShell::Window* w = pending->shell->find_window(pending->label);
  bool done = !w;
  while (!done) {
    send_key(w->window, keyval_of(pending->text[pending->next++]));
    done = pending->next >= pending->text.size();
    if (pending->gap_ms > 0) break;
  }
  if (!done) return G_SOURCE_CONTINUE;
  if (w)
    pending->hook->write_line({{"id", pending->id}, {"ok", nullptr}});
  else
    pending->hook->write_line({{"id", pending->id}, {"error", "no such window"}});
  delete pending;
  return G_SOURCE_REMOVE;
}

// Accepts once at once, then leaves the repeats to accept_again, which takes over the extra
// reference and the new record.
void TestHook::accept_when_ready(GtkDialog* dialog) {
  gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  g_object_ref(dialog);
  g_timeout_add(50, accept_again, new PendingAccept{&shell_, dialog, 200});
}

// G_IO_HUP and G_IO_ERR are watched as well, so that a closed input also reaches read_input. The
// channel only signals readiness; the bytes are read from the descriptor directly, so none wait
// unseen in a channel buffer.
TestHook::TestHook(GtkShell& shell) : shell_(shell) {
  channel_ = g_io_channel_unix_new(STDIN_FILENO);
  watch_ = g_io_add_watch(channel_, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, this);
}

TestHook::~TestHook() {
  // After end of input watch_ is 0, which is not a valid source id to remove.
  if (watch_) g_source_remove(watch_);
  if (channel_) g_io_channel_unref(channel_);
}

// Writes to the descriptor directly, so a line is not held back in a stdio buffer. A short write
// continues with the remainder and an interrupted one is retried; any other failure drops the rest
// of the line.
void TestHook::write_line(const Json& value) {
  std::string line = core::write_json(value) + "\n";
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void TestHook::read_input() {
  char chunk[4096];
  // One read per wake-up, as a second could block the main loop when nothing more is waiting.
  ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
  if (n <= 0) {
    // The driver went away: stop watching rather than spin on end of input.
    if (n == 0 || errno != EINTR) {
      g_source_remove(watch_);
      watch_ = 0;
    }
    return;
  }
  // A read may end in the middle of a line. After '{"op":"sta' nothing is handled; when 'te"}' and
  // a newline follow, the joined line is. Text without a closing newline stays in the buffer.
  buffer_.append(chunk, static_cast<std::size_t>(n));
  for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
    std::string line = buffer_.substr(0, nl);
    buffer_.erase(0, nl + 1);
    if (!line.empty()) handle(line);
  }
}

void TestHook::started() { write_line({{"event", "started"}}); }

Json TestHook::describe(const GtkShell::Window& w) const {
  GtkWidget* widget = GTK_WIDGET(w.window);
  int x = 0, y = 0, width = 0, height = 0;
  gtk_window_get_position(w.window, &x, &y);
  gtk_window_get_size(w.window, &width, &height);
  Json monitor = nullptr;
  GdkDisplay* display = gdk_display_get_default();
  // The monitor is an index in the same order as the "monitors" list of state(), so 1 means its
  // second entry. It stays null for a window that is not mapped.
  if (GdkWindow* gdk_window = gtk_widget_get_window(widget); gdk_window && gtk_widget_get_mapped(widget)) {
    GdkMonitor* at = gdk_display_get_monitor_at_window(display, gdk_window);
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
      if (gdk_display_get_monitor(display, i) == at) monitor = i;
  }
  const char* uri = webkit_web_view_get_uri(w.view);
  return {{"label", w.label},
          {"title", gtk_window_get_title(w.window) ? gtk_window_get_title(w.window) : ""},
          {"visible", static_cast<bool>(gtk_widget_get_visible(widget))},
          {"mapped", static_cast<bool>(gtk_widget_get_mapped(widget))},
          {"x", x},
          {"y", y},
          {"width", width},
          {"height", height},
          {"maximized", (w.state & GDK_WINDOW_STATE_MAXIMIZED) != 0},
          {"fullscreen", (w.state & GDK_WINDOW_STATE_FULLSCREEN) != 0},
          {"iconified", (w.state & GDK_WINDOW_STATE_ICONIFIED) != 0},
          // The flag that comes with the window-state event, so that a change
          // of focus always produces an event that says so.
          {"focused", (w.state & GDK_WINDOW_STATE_FOCUSED) != 0},
          {"decorated", static_cast<bool>(gtk_window_get_decorated(w.window))},
          {"monitor", monitor},
          {"uri", uri ? uri : ""}};
}

Json TestHook::state() const {
  Json monitors = Json::array();
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i)
    monitors.push_back(monitor_json(gdk_display_get_monitor(display, i)));
  Json windows = Json::array();
  for (const auto& [label, w] : shell_.windows()) windows.push_back(describe(*w));
  return {{"monitors", monitors}, {"windows", windows}};
}

// Suppresses repeats: a "changed" line goes out only if the description differs from the last one
// written for that label. Any other kind is written regardless and clears the memory, so the next
// "changed" is reported even if it looks the same.
void TestHook::window_changed(const GtkShell::Window& w, const char* what) {
  Json description = describe(w);
  std::string text = core::write_json(description);
  if (std::string_view(what) == "changed") {
    auto& last = last_[w.label];
    if (last == text) return;
    last = text;
  } else {
    last_.erase(w.label);
  }
  write_line({{"event", "window"}, {"what", what}, {"window", description}});
}

void TestHook::load_finished(const GtkShell::Window& w) {
  const char* uri = webkit_web_view_get_uri(w.view);
  write_line({{"event", "load"}, {"window", w.label}, {"uri", uri ? uri : ""}});
}

void TestHook::dialog_opened(GtkDialog* dialog) {
  std::string text;
  // Only message dialogs have this property; others, such as file choosers, are reported with an
  // empty text.
  if (GTK_IS_MESSAGE_DIALOG(dialog)) {
    gchar* message = nullptr;
    g_object_get(dialog, "text", &message, nullptr);
    if (message) text = message;
    g_free(message);
  }
  const char* title = gtk_window_get_title(GTK_WINDOW(dialog));
  write_line({{"event", "dialog"}, {"title", title ? title : ""}, {"text", text}});
}

// Dispatches one request by its "op". A line that is not a JSON object is answered with a null id,
// since there is none to echo.
void TestHook::handle(const std::string& line) {
  auto parsed = core::parse_json(line);
  if (!parsed || !parsed->is_object()) return write_line({{"id", nullptr}, {"error", "not a JSON object"}});
  Json& request = *parsed;
  Json id = request.value("id", Json(nullptr));
  std::string op = request.value("op", "");
  auto fail = [&](const std::string& text) { write_line({{"id", id}, {"error", text}}); };
  auto window = [&]() -> GtkShell::Window* {
    return shell_.find_window(request.value("window", std::string("main")));
  };

  if (op == "state") return write_line({{"id", id}, {"ok", state()}});
  if (op == "js") {
    GtkShell::Window* w = window();
    if (!w) return fail("no such window");
    std::string code = request.value("code", "");
    // The code runs as the body of an async function: "return 1 + 1" answers 2, while "1 + 1"
    // alone answers null. The answer comes from on_script_done.
    webkit_web_view_call_async_javascript_function(w->view, code.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_script_done, new ScriptCall{this, id});
    return;
  }
  if (op == "screenshot") {
    GdkWindow* root = gdk_get_default_root_window();
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root),
                                                 gdk_window_get_height(root));
    if (!shot) return fail("screen could not be read");
    GError* error = nullptr;
    std::string path = request.value("path", "");
    bool saved = gdk_pixbuf_save(shot, path.c_str(), "png", &error, nullptr);
    g_object_unref(shot);
    if (!saved) {
      std::string text = error ? error->message : "not saved";
      g_clear_error(&error);
      return fail(text);
    }
    return write_line({{"id", id}, {"ok", path}});
  }
  if (op == "close" || op == "iconify") {
    GtkShell::Window* w = window();
    if (!w) return fail("no such window");
    if (op == "close")
      gtk_window_close(w->window);
    else
      gtk_window_iconify(w->window);
    // GTK carries out both requests later, so this answer means the request was made, not that the
    // window has already gone.
    return write_line({{"id", id}, {"ok", nullptr}});
  }
  if (op == "open_window") {
    std::string label = request.value("label", "");
    if (label.empty() || shell_.find_window(label)) return fail("label missing or in use");
    GtkShell::Window* w = shell_.create_window(label, label, request.value("page", "index.html"), 800, 600);
    // create_window leaves the window hidden.
    gtk_widget_show(GTK_WIDGET(w->window));
    return write_line({{"id", id}, {"ok", nullptr}});
  }
  if (op == "emit") {
    shell_.emit(request.value("event", ""), core::write_json(request.value("payload", Json(nullptr))));
    return write_line({{"id", id}, {"ok", nullptr}});
  }
  if (op == "dialog") {
    GtkDialog* dialog = shell_.open_dialog();
    if (!dialog) return fail("no dialog is open");
    bool ok = request.value("response", "") == "ok";
    if (GTK_IS_FILE_CHOOSER(dialog)) {
      std::string path = request.value("path", "");
      GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
      if (gtk_file_chooser_get_action(chooser) == GTK_FILE_CHOOSER_ACTION_SAVE) {
        // Folder and name are set separately because the file to save need not exist yet:
        // "/tmp/out/a.csv" becomes folder "/tmp/out" and name "a.csv".
        gtk_file_chooser_set_current_folder(chooser, std::filesystem::path(path).parent_path().c_str());
        gtk_file_chooser_set_current_name(chooser, std::filesystem::path(path).filename().c_str());
        if (ok) {
          accept_when_ready(dialog);
          return write_line({{"id", id}, {"ok", nullptr}});
        }
      } else if (!path.empty()) {
        gtk_file_chooser_select_filename(chooser, path.c_str());
      }
      // File choosers are answered with ACCEPT, other dialogs below with OK. Any "response" other
      // than "ok" cancels.
      gtk_dialog_response(dialog, ok ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_CANCEL);
    } else {
      gtk_dialog_response(dialog, ok ? GTK_RESPONSE_OK : GTK_RESPONSE_CANCEL);
    }
    return write_line({{"id", id}, {"ok", nullptr}});
  }
  if (op == "keys") {
    GtkShell::Window* w = window();
    if (!w) return fail("no such window");
    std::string text = request.value("text", "");
    glong count = 0;
    // Gives null for invalid UTF-8. The count is in characters, not bytes, so "é" is one key.
    gunichar* wide = g_utf8_to_ucs4(text.c_str(), -1, nullptr, &count, nullptr);
    if (!wide || count == 0) {
      g_free(wide);
      return fail("no text to type");
    }
    std::u32string keys(wide, wide + count);
    g_free(wide);
    // The keys go to the page, as after a click into the window.
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
    const Json& gap_json = request.contains("gap_ms") ? request["gap_ms"] : Json(0);
    if (!gap_json.is_number_integer()) return fail("gap_ms must be a whole number");
    // Clamped while still 64 bits wide, so -5 becomes 0 instead of wrapping to a huge unsigned
    // value, and 5000 becomes 1000.
    auto gap = static_cast<guint>(std::clamp<std::int64_t>(gap_json.get<std::int64_t>(), 0, 1000));
    auto* pending = new PendingKeys{this, &shell_, w->label, std::move(keys), 0, gap, id};
    // Either way type_next_key now owns the record and writes the answer. With a gap, the first
    // key comes only after one full interval.
    if (gap == 0) {
      type_next_key(pending);
    } else {
      g_timeout_add(gap, type_next_key, pending);
    }
    return;
  }
  fail("unknown op");
}

}  // namespace vokar::platform
