/*
 * Runs closures on one remembered thread, inline when already there, otherwise through a GLib idle
 * source. Until bind_main_thread has run, no thread matches, so all work is queued.
 */
#include "platform/linux/main_thread.h"

#include <glib.h>

#include <atomic>
#include <thread>

#include "core/fault.h"

namespace vokar::platform::gtk {
namespace {

std::atomic<std::thread::id> g_main_thread{};

gboolean run_once(gpointer data) {
  core::run_guarded([&] { (*static_cast<std::function<void()>*>(data))(); });
  return G_SOURCE_REMOVE;
}

void drop(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void bind_main_thread() { g_main_thread = std::this_thread::get_id(); }

bool on_main_thread() { return g_main_thread.load() == std::this_thread::get_id(); }

void run_on_main(std::function<void()> fn) {
  if (on_main_thread()) {
    core::run_guarded(fn);
    return;
  }
  // The source owns the heap copy; GLib calls drop even if it is removed unrun.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new std::function<void()>(std::move(fn)), drop);
}

}  // namespace vokar::platform::gtk
