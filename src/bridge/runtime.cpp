#include "bridge/runtime.h"

#include <algorithm>
#include <system_error>

#include "core/fault.h"
#include "core/thread_name.h"

namespace vokar::bridge {

WorkerPool::WorkerPool(std::string name, std::size_t min_threads, std::size_t max_threads,
                       std::chrono::milliseconds idle)
    : name_(std::move(name)),
      min_threads_(min_threads),
      max_threads_(std::max(max_threads, std::max<std::size_t>(min_threads, 1))),
      idle_(idle) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < min_threads_; ++i) start_thread_locked();
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::start_thread_locked() {
  // The new thread waits for mutex_ before it looks at the count.
  try {
    threads_list_.emplace_back([this] {
      core::set_thread_name(name_);
      run();
    });
    ++threads_;
  } catch (const std::system_error&) {
    // No thread now: the job waits for one that runs.
  }
}

bool WorkerPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(job));
    if (idle_threads_ < queue_.size() && threads_ < max_threads_) start_thread_locked();
    if (threads_ == 0) {
      // Not one thread could be started: the job would never run.
      queue_.pop_back();
      return false;
    }
  }
  // After the lock: the thread woken does not wait at once for the lock
  // still held here (the submitting thread is often the server's
  // connection thread, which has the next request to read).
  wake_.notify_one();
  return true;
}

void WorkerPool::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!queue_.empty()) {
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      core::run_guarded(job);
      job = nullptr;  // release captures outside the lock
      lock.lock();
      continue;
    }
    if (stopping_) break;
    ++idle_threads_;
    bool woke = wake_.wait_for(lock, idle_, [this] { return stopping_ || !queue_.empty(); });
    --idle_threads_;
    if (!woke && threads_ > min_threads_) break;  // idle too long: trim
  }
  // Hand this thread's handle to whoever joins next.
  auto self = std::find_if(threads_list_.begin(), threads_list_.end(),
                           [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
  if (self != threads_list_.end()) {
    finished_.push_back(std::move(*self));
    threads_list_.erase(self);
  }
  --threads_;
  all_exited_.notify_all();
  // Threads trimmed earlier are joined here, off the hot path.
  if (!stopping_ && finished_.size() > 1) {
    std::vector<std::thread> done;
    for (auto& t : finished_)
      if (t.get_id() != std::this_thread::get_id()) done.push_back(std::move(t));
    std::erase_if(finished_, [](const std::thread& t) { return !t.joinable(); });
    lock.unlock();
    for (auto& t : done) t.join();
    lock.lock();
  }
}

void WorkerPool::shutdown() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  all_exited_.wait(lock, [this] { return threads_ == 0; });
  std::vector<std::thread> done = std::move(finished_);
  finished_.clear();
  lock.unlock();
  for (auto& t : done)
    if (t.joinable()) t.join();
}

Runtime::Runtime(std::size_t async_workers, std::size_t max_blocking)
    : async_("async-worker", async_workers, async_workers, std::chrono::seconds(10)),
      blocking_("blocking-worker", 0, max_blocking, std::chrono::seconds(10)) {}

void Runtime::shutdown() {
  // Async jobs may hand work to the blocking pool, so they stop first.
  async_.shutdown();
  blocking_.shutdown();
}

}  // namespace vokar::bridge
