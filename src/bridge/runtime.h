// The asynchronous run time: a fixed set of worker threads for the
// asynchronous commands, and a separate pool of blocking workers for device
// I/O and child processes, grown on demand and trimmed when idle.
//
// shutdown() stops taking work, lets every queued and running job finish and
// joins all threads; the headless host calls it at end of input so that
// every pending command is answered before the process exits.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vokar::bridge {

using Job = std::function<void()>;

// A queue of jobs served by threads named `name`. Jobs never throw (the
// dispatcher guards them); a job that does is reported and dropped.
class WorkerPool {
 public:
  // `min_threads` are started at once and kept; more are started, up to
  // `max_threads`, while jobs wait; extra ones end after `idle` without work.
  WorkerPool(std::string name, std::size_t min_threads, std::size_t max_threads,
             std::chrono::milliseconds idle);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False once shutdown has begun, or when not one thread can be started
  // for it; the job is then not run.
  bool submit(Job job);
  void shutdown();

 private:
  void start_thread_locked();
  void run();

  const std::string name_;
  const std::size_t min_threads_;
  const std::size_t max_threads_;
  const std::chrono::milliseconds idle_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable all_exited_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_threads_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> finished_;  // exited threads waiting to be joined
  std::vector<std::thread> threads_list_;
};

class Runtime {
 public:
  explicit Runtime(std::size_t async_workers = 8, std::size_t max_blocking = 64);

  bool spawn(Job job) { return async_.submit(std::move(job)); }
  bool spawn_blocking(Job job) { return blocking_.submit(std::move(job)); }
  void shutdown();

 private:
  WorkerPool async_;
  WorkerPool blocking_;
};

}  // namespace vokar::bridge
