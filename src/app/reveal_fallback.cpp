/*
 * Reveals the main window after a delay unless stop() first sets the shared flag and wakes the
 * waiting thread.
 */
#include "app/reveal_fallback.h"

#include "app/window_commands.h"
#include "core/thread_name.h"

namespace vokar::app {

void RevealFallback::start(AppServices& app, std::chrono::milliseconds delay) {
  thread_ = core::named_thread("reveal-fallback", [this, &app, delay] {
    std::unique_lock lock(mutex_);
    if (wake_.wait_for(lock, delay, [this] { return stopping_; })) return;
    // Released first, so that stop() can take the mutex while the reveal runs.
    lock.unlock();
    reveal_main_window(app);
  });
}

void RevealFallback::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

}  // namespace vokar::app
