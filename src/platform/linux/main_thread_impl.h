// Template part of main_thread.h.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>

namespace vokar::platform::gtk {

template <class T>
std::optional<T> call_on_main(std::function<T()> fn, std::chrono::milliseconds limit) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> value;
  };
  // Shared with the queued closure, which may still store its value after this call has timed out
  // and returned.
  auto slot = std::make_shared<Slot>();
  run_on_main([slot, fn = std::move(fn)] {
    // Runs unlocked, since holding the mutex here would keep a timed-out waiter from returning.
    T value = fn();
    {
      std::lock_guard lock(slot->mutex);
      slot->value = std::move(value);
    }
    slot->done.notify_all();
  });
  std::unique_lock lock(slot->mutex);
  // Holds at once if the closure stored its value inline.
  slot->done.wait_for(lock, limit, [&] { return slot->value.has_value(); });
  return std::move(slot->value);
}

}  // namespace vokar::platform::gtk
