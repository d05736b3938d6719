// Sealed envelopes under a fixed branch key and a fixed clock.
//
// First input byte: bit 0 chooses the mode, bits 1-2 the route.
//   raw:  the rest is a request body. Opening it fails with a reason, or
//         (seeds sealed with the fixed key) gives a request whose reply
//         seals and opens again.
//   seal: the rest is "device\n", a 4-byte signed offset from the clock,
//         then the plaintext. The target seals it as a client would; the
//         hub opens it exactly when the device id and time are acceptable,
//         gets the plaintext back unchanged, refuses the same body a second
//         time as a replay, and its reply opens on the client's side to the
//         request's JSON with "re" and "hub_time" added.
// Envelope records that parse write back to text that parses to the same.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/json.h"
#include "core/text.h"
#include "fuzz_check.h"
#include "hub/envelope.h"

namespace core = vokar::core;
namespace hub = vokar::hub;

namespace {

constexpr int64_t kNow = 1'800'000'000'000;
constexpr std::array<std::string_view, 4> kPaths{"/v1/feed", "/v1/board", "/v1/bump", "/v1/rpc"};

hub::Key branch_key() {
  hub::Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 1);
  return key;
}

// The reply to an opened request opens as the client would open it.
void check_reply(const hub::OpenedRequest& opened, std::string_view path, const core::Clock& clock) {
  auto request = hub::parse_plaintext(opened);
  auto parsed = core::parse_json(opened.plaintext);
  FUZZ_CHECK(request.has_value() == parsed.has_value());
  if (!request) {
    FUZZ_CHECK(request.error() == hub::OpenFailure::kBadRequest);
    return;
  }
  auto reply = hub::seal_reply(*request, opened, path, clock);
  FUZZ_CHECK(reply.has_value());
  FUZZ_CHECK(reply->d == opened.device && reply->ts == kNow);
  auto text = hub::open_message(opened.key, *reply, hub::kReplyLabel, path);
  FUZZ_CHECK(text.has_value());
  // A reply is never taken for a request.
  FUZZ_CHECK(!hub::open_message(opened.key, *reply, hub::kRequestLabel, path));
  auto value = core::parse_json(*text);
  FUZZ_CHECK(value && value->is_object());
  FUZZ_CHECK((*value)["re"] == opened.n);
  FUZZ_CHECK((*value)["hub_time"] == kNow);
  if (request->is_object()) {
    for (const auto& [key, member] : request->items())
      if (key != "re" && key != "hub_time") FUZZ_CHECK(value->contains(key) && (*value)[key] == member);
  }
}

void check_record(std::string_view body) {
  auto envelope = hub::parse_envelope(body);
  if (!envelope) {
    FUZZ_CHECK(!envelope.error().empty());
    return;
  }
  auto again = hub::parse_envelope(core::write_json(hub::to_json(*envelope)));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->d == envelope->d && again->ts == envelope->ts && again->n == envelope->n &&
             again->c == envelope->c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool raw = (data[0] & 1) == 0;
  const std::string_view path = kPaths[(data[0] >> 1) & 3];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  core::ManualClock clock(kNow);
  hub::ReplayCache replay;
  const hub::Key key = branch_key();

  if (raw) {
    check_record(rest);
    auto opened = hub::open_envelope(rest, path, key, replay, clock);
    if (opened) {
      check_reply(*opened, path, clock);
      auto twice = hub::open_envelope(rest, path, key, replay, clock);
      FUZZ_CHECK(!twice && twice.error() == hub::OpenFailure::kReplay);
    }
    return 0;
  }

  const std::size_t newline = rest.find('\n');
  if (newline == std::string_view::npos || rest.size() < newline + 1 + 4) return 0;
  const std::string device(rest.substr(0, newline));
  int32_t offset = 0;
  std::memcpy(&offset, rest.data() + newline + 1, sizeof offset);
  const std::string_view plaintext = rest.substr(newline + 1 + 4);
  const int64_t ts = kNow + offset;

  hub::Nonce nonce{};
  for (std::size_t i = 0; i < plaintext.size(); ++i) nonce[i % nonce.size()] ^= static_cast<uint8_t>(plaintext[i]);
  auto sealed = hub::seal_message(hub::route_key(key, path, device), nonce, hub::kRequestLabel, path,
                                  device, ts, plaintext);
  FUZZ_CHECK(sealed.has_value());
  const std::string body = core::write_json(hub::to_json(*sealed));
  check_record(body);

  auto opened = hub::open_envelope(body, path, key, replay, clock);
  const bool acceptable =
      core::is_device_id(device) && offset >= -hub::kClockPastMs && offset <= hub::kClockFutureMs;
  FUZZ_CHECK(opened.has_value() == acceptable);
  if (!opened) {
    FUZZ_CHECK(opened.error() ==
               (core::is_device_id(device) ? hub::OpenFailure::kClock : hub::OpenFailure::kBadRequest));
    return 0;
  }
  FUZZ_CHECK(opened->plaintext == plaintext);
  FUZZ_CHECK(opened->device == device);
  // Sealed for one route, it opens on no other.
  for (std::string_view other : kPaths) {
    if (other == path) continue;
    hub::ReplayCache fresh;
    auto moved = hub::open_envelope(body, other, key, fresh, clock);
    FUZZ_CHECK(!moved && moved.error() == hub::OpenFailure::kAuth);
  }
  check_reply(*opened, path, clock);
  auto twice = hub::open_envelope(body, path, key, replay, clock);
  FUZZ_CHECK(!twice && twice.error() == hub::OpenFailure::kReplay);
  return 0;
}
