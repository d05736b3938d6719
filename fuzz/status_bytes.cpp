// Printer status bytes: the request/reply exchange run against a printer
// whose replies (and failed sends) come from the input, then decoded. Any
// bytes give one of the fixed states and paper values, the decoded fields
// agree with each other, and invalid status bytes count for nothing.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "fuzz_check.h"
#include "printing/status.h"
#include "printing/status_query.h"

namespace printing = vokar::printing;

namespace {

bool one_of(const std::string& s, std::initializer_list<const char*> values) {
  for (const char* v : values)
    if (s == v) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // First byte: which of the three sends fail (bits 0-2) and which reads
  // time out (bits 3-5); the rest are the printer's reply bytes.
  const uint8_t plan = data[0];
  std::span<const uint8_t> replies(data + 1, size - 1);
  int sends = 0;
  int reads = 0;
  std::size_t next = 0;
  auto send = [&](std::span<const uint8_t> request) {
    FUZZ_CHECK(request.size() == 3 && request[0] == 0x10 && request[1] == 0x04);
    return (plan >> sends++ & 1) == 0;
  };
  auto read = [&]() -> std::optional<uint8_t> {
    if (plan >> (3 + reads++) & 1) return std::nullopt;
    if (next >= replies.size()) return std::nullopt;
    return replies[next++];
  };
  printing::StatusReplies got = printing::run_status_query(send, read);
  FUZZ_CHECK(sends <= 3 && reads <= 3);
  if (!got.r1) FUZZ_CHECK(!got.r2 && !got.r4);

  printing::PrinterStatus status = printing::decode_status_bytes(got);
  FUZZ_CHECK(one_of(status.state, {"ready", "attention", "offline", "unknown"}));
  FUZZ_CHECK(one_of(status.paper, {"ok", "near_end", "out", "unknown"}));
  FUZZ_CHECK(status.reachable);
  if (status.cover_open == true || status.paper == "out") FUZZ_CHECK(status.state == "attention");
  if (status.state == "attention" || status.state == "offline") FUZZ_CHECK(status.detail.has_value());
  if (status.state == "ready") FUZZ_CHECK(status.online != false);

  // Bytes that are not status bytes are ignored: the same as not answered.
  printing::StatusReplies valid_only;
  auto keep = [](std::optional<uint8_t> b) {
    return b && printing::is_valid_status_reply(*b) ? b : std::nullopt;
  };
  valid_only.r1 = keep(got.r1);
  valid_only.r2 = keep(got.r2);
  valid_only.r4 = keep(got.r4);
  FUZZ_CHECK(printing::decode_status_bytes(valid_only) == status);

  auto json = printing::status_to_json(status);
  FUZZ_CHECK(json.size() == (status.detail ? 6u : 5u));
  FUZZ_CHECK(json.begin().key() == "state");
  return 0;
}
