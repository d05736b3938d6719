// The tills' fiscal journals on the back office: the entries a push
// carries ("fiscal": [{"seq", "body", "hash"}], `body` the exact text the
// till hashed), kept as sent, and the check of each register's chain.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "server/office.h"

namespace vokar::server {

inline constexpr std::size_t kPushFiscalCap = 200;
inline constexpr std::size_t kFiscalBodyMax = 64 * 1024;
inline constexpr std::string_view kFiscalGenesis = "0000000000000000000000000000000000000000000000000000000000000000";

// Walks one register's chain, entry by entry in rising seq: each must be
// the next number, hash to its own hash (SHA-256 of the body, lower-case
// hex), name its own seq, and name the hash of the entry before (the
// genesis hash for the first). The first that does not is the break.
class FiscalChain {
 public:
  enum class Problem { kNone, kMissing, kChanged };

  // False once the chain is broken (later entries are not looked at).
  bool add(int64_t seq, std::string_view body, std::string_view hash);
  int64_t entries() const { return expected_ - 1; }
  Problem problem() const { return problem_; }
  // The first missing or changed entry's seq (0 while unbroken).
  int64_t broken_at() const { return broken_at_; }

 private:
  int64_t expected_ = 1;
  std::string prev_{kFiscalGenesis};
  Problem problem_ = Problem::kNone;
  int64_t broken_at_ = 0;
};

// The push's "fiscal" list checked whole (refused with 400 when a till did
// not build it), then stored: each entry once per register and seq.
void check_fiscal_batch(const core::Json& list);
core::Json apply_fiscal_batch(Ctx& ctx, const core::Json& list);

}  // namespace vokar::server
