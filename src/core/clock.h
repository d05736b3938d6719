// The hub clock: the system wall clock in whole milliseconds since the Unix
// epoch (UTC), 0 for a clock set before 1970. Every hub time stamp uses it.
//
// Code that must be tested across time boundaries (ticket expiry, the
// envelope clock window, relay expiry) takes a Clock reference; production
// passes system_clock(), tests a ManualClock.
#pragma once

#include <atomic>
#include <cstdint>

namespace vokar::core {

int64_t hub_clock_ms();

class Clock {
 public:
  virtual ~Clock() = default;
  virtual int64_t now_ms() const = 0;
};

// The process-wide wall clock.
const Clock& system_clock();

// A clock that tests set and advance by hand.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(int64_t start_ms = 0) : now_(start_ms) {}
  int64_t now_ms() const override { return now_.load(); }
  void set(int64_t ms) { now_.store(ms); }
  void advance(int64_t ms) { now_.fetch_add(ms); }

 private:
  std::atomic<int64_t> now_;
};

}  // namespace vokar::core
