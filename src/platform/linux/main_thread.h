// Carrying work to the GTK event-loop thread: GTK and WebKit may only be
// touched there, while commands finish on worker threads.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

namespace vokar::platform::gtk {

// Remembers the calling thread as the event-loop thread.
void bind_main_thread();
bool on_main_thread();

// Runs `fn` on the event-loop thread: at once when called there, otherwise
// queued to the default main context (never run on the calling thread).
void run_on_main(std::function<void()> fn);

// Runs `fn` there and waits up to `limit` for its result; nullopt when the
// event loop did not get to it in time (it is ending).
template <class T>
std::optional<T> call_on_main(std::function<T()> fn, std::chrono::milliseconds limit);

}  // namespace vokar::platform::gtk

#include "platform/linux/main_thread_impl.h"
