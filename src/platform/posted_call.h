// Waiting for a result computed on another thread's queue (a UI thread's):
// the one post-and-wait of the desktop shells.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace vokar::platform {

// Hands `fn` to `post` (which runs it on its own thread, some time later)
// and waits up to `limit` for its value; nullopt when it did not come in
// time (that thread is ending). The value's slot outlives a late run.
template <class T, class Post>
std::optional<T> call_posted(Post&& post, std::function<T()> fn, std::chrono::milliseconds limit) {
  struct Slot {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<T> value;
  };
  auto slot = std::make_shared<Slot>();
  post([slot, fn = std::move(fn)] {
    T value = fn();
    {
      std::lock_guard lock(slot->mutex);
      slot->value = std::move(value);
    }
    slot->done.notify_all();
  });
  std::unique_lock lock(slot->mutex);
  slot->done.wait_for(lock, limit, [&] { return slot->value.has_value(); });
  return std::move(slot->value);
}

}  // namespace vokar::platform
