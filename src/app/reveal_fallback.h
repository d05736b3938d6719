// The 3-second fallback of the main-window reveal: a short-lived thread that
// reveals the main window if the page has not done so by then.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vokar::app {

struct AppServices;

class RevealFallback {
 public:
  RevealFallback() = default;
  ~RevealFallback() { stop(); }
  RevealFallback(const RevealFallback&) = delete;
  RevealFallback& operator=(const RevealFallback&) = delete;

  // Starts the thread "reveal-fallback", which waits `delay` and then performs
  // the main-window reveal (a no-op when app_window_ready came first).
  void start(AppServices& app, std::chrono::milliseconds delay = std::chrono::seconds(3));
  // Ends the wait early without revealing, and joins the thread.
  void stop();

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vokar::app
