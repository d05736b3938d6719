/*
 * Reads the wall clock in whole milliseconds, clamped at zero, and serves it through one shared
 * Clock; successive readings can go backwards when the system time is changed.
 */
#include "core/clock.h"

#include <chrono>

namespace vokar::core {

int64_t hub_clock_ms() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return ms < 0 ? 0 : static_cast<int64_t>(ms);
}

namespace {
class SystemClock final : public Clock {
 public:
  int64_t now_ms() const override { return hub_clock_ms(); }
};
}  // namespace

const Clock& system_clock() {
  static const SystemClock kClock;
  return kClock;
}

}  // namespace vokar::core
