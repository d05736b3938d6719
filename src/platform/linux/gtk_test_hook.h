// The test hook of the GTK shell (`vokarstand --test-hook`): end-to-end tests
// and benchmarks drive the real application through it.
//
// Requests, one JSON object per line on standard input; each is answered
// {"id": ..., "ok": <value>} or {"id": ..., "error": "<text>"}:
//   {"id":1,"op":"state"}                      monitors and windows
//   {"id":2,"op":"js","window":"main","code":"return await ...;"}
//                                              runs an async function body in the page
//   {"id":3,"op":"screenshot","path":"/x.png"} the whole screen as PNG
//   {"id":4,"op":"close","window":"main"}      as the window's close button
//   {"id":5,"op":"iconify","window":"main"}
//   {"id":6,"op":"open_window","label":"x","page":"test/a.html"}
//   {"id":7,"op":"emit","event":"lan-hub:changed","payload":3}
//   {"id":8,"op":"dialog","response":"ok"|"cancel","path":"/x"}
//                                              answers the open dialog (a file
//                                              dialog with `path` chosen)
//   {"id":9,"op":"keys","window":"main","text":"376\n","gap_ms":0}
//                                              types the text as key presses on
//                                              the window ("\n": Enter, "\t": Tab,
//                                              "\u001b": Esc), as a keyboard or a
//                                              barcode scanner does, `gap_ms` apart
// Events, one line each, without an id:
//   {"event":"started"}                        setup done, event loop starting
//   {"event":"window","what":"changed"|"destroyed","window":{...}}
//                                              whenever a window's description changes
//   {"event":"load","window":"main","uri":"..."}
//   {"event":"dialog","title":"...","text":"..."}   a modal dialog waits
// Everything runs on the event-loop thread; the hook only observes and acts
// as a user or the window manager could.
#pragma once

#include <glib.h>

#include <map>
#include <string>

#include "core/json.h"
#include "platform/linux/gtk_shell.h"

namespace vokar::platform {

class TestHook {
 public:
  explicit TestHook(GtkShell& shell);
  ~TestHook();
  TestHook(const TestHook&) = delete;
  TestHook& operator=(const TestHook&) = delete;

  void started();
  void window_changed(const GtkShell::Window& window, const char* what);
  void load_finished(const GtkShell::Window& window);
  void dialog_opened(GtkDialog* dialog);

  // Answers a request line (public for the input callback).
  void handle(const std::string& line);
  void read_input();
  void write_line(const core::Json& value);

 private:
  // Accepts a save dialog once it takes the accept (see the source).
  void accept_when_ready(GtkDialog* dialog);
  // Types the next key of `keys` (see the source).
  friend gboolean type_next_key(gpointer data);
  core::Json describe(const GtkShell::Window& window) const;
  core::Json state() const;

  GtkShell& shell_;
  GIOChannel* channel_ = nullptr;
  guint watch_ = 0;
  std::string buffer_;
  std::map<std::string, std::string> last_;  // last description sent per window
};

}  // namespace vokar::platform
