// Envelopes against the independent protocol vectors, and every way a
// request can fail to open, with a hand-set clock.
#include "hub/envelope.h"

#include <cstring>

#include <gtest/gtest.h>

#include "hub/protocol.h"
#include "support/hub_envelopes.h"

namespace vokar::hub {
namespace {

using testing::lan_vectors;
using testing::sealed_request;
using testing::test_branch_key;

// Takes any byte container with data() and size(), so one helper turns keys into the hex text the
// vectors hold.
template <class A>
std::string hex_of(const A& a) {
  return core::hex_encode(std::span<const uint8_t>(a.data(), a.size()));
}

// The copy goes by the decoded length, so b64 must decode to no more bytes than a Nonce holds. The
// callers pass the n of an envelope that parse_envelope has already accepted, and that parser
// refuses an n of 16 bytes.
Nonce nonce_of(const std::string& b64) {
  auto bytes = core::base64_decode(b64).value();
  Nonce n{};
  std::copy(bytes.begin(), bytes.end(), n.begin());
  return n;
}

// Goes through text because parse_envelope reads a request body, so a vector's envelope meets the
// same form checks as a posted one.
Envelope envelope_of(const core::Json& j) {
  return parse_envelope(core::write_json(j)).value();
}

// These words are shared with the other side of the protocol. Comparing them on their own makes a
// changed constant show up here by name, not just as a failed seal in the tests below.
TEST(Envelope, ProtocolConstantsMatchTheVectors) {
  auto v = lan_vectors();
  EXPECT_EQ(kProtocolTag, v["protocol_tag"].get<std::string>());
  EXPECT_EQ(kBoardLabel, v["board_label"].get<std::string>());
  EXPECT_EQ(kBranchHashWord, v["branch_hash_word"].get<std::string>());
}

TEST(Envelope, DecodesTheBranchKey) {
  auto v = lan_vectors();
  std::string b64 = v["branch_key_b64"];
  // A blank before the key and a newline after it are accepted, as a key read from a text file may
  // carry them.
  EXPECT_TRUE(decode_branch_key(" " + b64 + "\n"));
  EXPECT_EQ(decode_branch_key("not base64!").error(), "The LAN key is not base64.");
  // With padding, 32 bytes are 44 base64 characters. Cutting the last leaves 43, which is refused
  // as bad base64 before the length of the key is looked at.
  EXPECT_EQ(decode_branch_key(b64.substr(0, b64.size() - 1)).error(), "The LAN key is not base64.");
  // One byte to either side of 32. Both encode to valid base64, so they get past the first check
  // and reach the length message.
  std::vector<uint8_t> k31(31, 1), k33(33, 1);
  EXPECT_EQ(decode_branch_key(core::base64_encode(k31)).error(), "The LAN key must be 32 bytes.");
  EXPECT_EQ(decode_branch_key(core::base64_encode(k33)).error(), "The LAN key must be 32 bytes.");
}

// Checks the key derivations one by one, then route_key, which chooses between them by path. A
// board key takes two steps, branch key to board root key to device key, while the feed route uses
// device_key on the branch key directly.
TEST(Envelope, DerivesTheVectorKeys) {
  auto v = lan_vectors();
  Key branch = test_branch_key();
  EXPECT_EQ(hex_of(device_key(branch, "kds1")), v["device_key"]["key_hex"]);
  EXPECT_EQ(hex_of(board_root_key(branch)), v["board_root_key_hex"]);
  EXPECT_EQ(hex_of(board_device_key(board_root_key(branch), "board7")), v["board_device_key"]["key_hex"]);
  // The board path must lead to the same key as the two explicit steps above. If route_key fell
  // back to device_key here, it would give another key for board7.
  EXPECT_EQ(hex_of(route_key(branch, "/v1/board", "board7")), v["board_device_key"]["key_hex"]);
  EXPECT_EQ(hex_of(route_key(branch, "/v1/feed", "kds1")), v["device_key"]["key_hex"]);
}

// Works in both directions for each vector: sealing its plaintext must give its envelope, and
// opening its envelope must give its plaintext. Sealing can be compared byte for byte only because
// the vector's own nonce and time are passed in.
TEST(Envelope, OpensAndSealsTheVectorRequests) {
  auto v = lan_vectors();
  Key branch = test_branch_key();
  for (const char* name : {"sealed_request", "sealed_board_request"}) {
    const auto& m = v[name];
    Envelope e = envelope_of(m["envelope"]);
    std::string path = m["path"];
    // Not each vector has to list its associated data. Where it does, a mismatch here points at
    // the bytes being authenticated and not at the key or the cipher.
    if (m.contains("aad")) {
      EXPECT_EQ(associated_data("req", path, e.d, e.ts), m["aad"]);
    }
    // Sealing gives the vector bytes...
    Envelope sealed = seal_message(route_key(branch, path, e.d), nonce_of(e.n), kRequestLabel, path,
                                   e.d, e.ts, m["plaintext"].get<std::string>()).value();
    EXPECT_EQ(core::write_json(to_json(sealed)), core::write_json(m["envelope"])) << name;
    // ...and the hub opens the vector envelope.
    ReplayCache replay;
    // The clock is set to the envelope's own time. The vector's time is fixed, so under a real
    // clock it would fall outside the window and be refused before decryption.
    core::ManualClock clock(e.ts);
    auto opened = open_envelope(core::write_json(m["envelope"]), path, branch, replay, clock);
    ASSERT_TRUE(opened) << name;
    EXPECT_EQ(opened->plaintext, m["plaintext"]);
    EXPECT_EQ(opened->device, e.d);
    EXPECT_EQ(opened->n, e.n);
    // Opening only authenticates and decrypts. Whether the plaintext is JSON is a separate step,
    // so it is checked separately.
    EXPECT_TRUE(parse_plaintext(*opened));
  }
}

TEST(Envelope, OpensAndSealsTheVectorReply) {
  auto v = lan_vectors();
  const auto& m = v["sealed_reply"];
  Key branch = test_branch_key();
  Envelope e = envelope_of(m["envelope"]);
  EXPECT_EQ(associated_data("res", "/v1/feed", e.d, e.ts), m["aad"]);
  // open_message takes no clock and no replay table: it needs only the key, the label and the
  // path. It is the counterpart of seal_message, while open_envelope adds the hub's checks on
  // requests.
  EXPECT_EQ(open_message(device_key(branch, "kds1"), e, kReplyLabel, "/v1/feed"), m["plaintext"]);
  Envelope sealed = seal_message(device_key(branch, "kds1"), nonce_of(e.n), kReplyLabel, "/v1/feed",
                                 "kds1", e.ts, m["plaintext"].get<std::string>()).value();
  EXPECT_EQ(core::write_json(to_json(sealed)), core::write_json(m["envelope"]));
  // The hub writes its replies without a JSON value in between: same bytes.
  EXPECT_EQ(write_envelope(sealed), core::write_json(m["envelope"]));
  // The reply is no request: the hub refuses it.
  ReplayCache replay;
  // With the clock at the reply's own time the window check passes, so the refusal below comes
  // from authentication: the reply was sealed under the reply label and the hub opens under the
  // request label.
  core::ManualClock clock(e.ts);
  EXPECT_EQ(open_envelope(core::write_json(m["envelope"]), "/v1/feed", branch, replay, clock).error(),
            OpenFailure::kAuth);
}

// Follows one exchange through: a request is opened, a reply is sealed from what was opened, and
// the reply is opened again as a client would. The client can match the answer to its request by
// "re", which holds the request's nonce text.
TEST(Envelope, SealedReplyCarriesReAndHubTime) {
  Key branch = test_branch_key();
  core::ManualClock clock(1'765'700'000'000);
  ReplayCache replay;
  auto opened = open_envelope(sealed_request(branch, "/v1/feed", "kds1", clock.now_ms(), "{}"),
                              "/v1/feed", branch, replay, clock);
  ASSERT_TRUE(opened);
  // Moves the clock between request and reply, so that a reply that copied the request's time
  // would fail the checks on ts and hub_time.
  clock.advance(7);
  auto reply = seal_reply(core::Json{{"seq", 3}}, *opened, "/v1/feed", clock);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->d, "kds1");
  EXPECT_EQ(reply->ts, clock.now_ms());
  // Request and reply are sealed under the same device key, so the reply needs a nonce of its own:
  // repeating one under the same key would break the encryption.
  EXPECT_NE(reply->n, opened->n);
  std::string body = core::write_json(to_json(*reply));
  // The members are written in key order, so the body starts with "c". Comparing rfind from
  // position 0 with 0 tests for a prefix.
  EXPECT_EQ(body.rfind("{\"c\":", 0), 0u);
  EXPECT_NE(body.find("\"n\":"), std::string::npos);
  auto plain = testing::open_reply(branch, "/v1/feed", "kds1", body);
  // hub_time and re are added beside the caller's own members. The expected value lists the whole
  // object, so an extra or missing member fails too.
  EXPECT_EQ(plain, (core::Json{{"hub_time", clock.now_ms()}, {"re", opened->n}, {"seq", 3}}));
}

// One row per refused envelope: the body as posted and the code it gets.
TEST(Envelope, EveryFailureCodeInOrder) {
  Key branch = test_branch_key();
  // A key with no link to kds1, used below directly as a sealing key. The envelope made with it is
  // well formed and on time, so only authentication can refuse it.
  Key other = device_key(branch, "something else");
  const int64_t now = 1'765'700'000'000;
  // Seals a correct request; a row changes only the argument it is about.
  auto seal = [&](int64_t ts, std::string_view path = "/v1/feed", std::string_view d = "kds1",
                  std::string_view plain = "{}") { return sealed_request(branch, path, d, ts, plain); };
  // Replaces one field after sealing, so the rest of the envelope stays valid. The ciphertext no
  // longer matches a changed ts or d, and a row expecting kBadRequest or kClock therefore also
  // shows that this check comes before authentication.
  auto with = [&](std::string_view key, core::Json value) {
    auto j = core::parse_json(seal(now)).value();
    j[std::string(key)] = std::move(value);
    return core::write_json(j);
  };
  std::string good_n = core::base64_encode(testing::fresh_nonce());
  std::vector<uint8_t> sixteen(16, 7);
  struct Case {
    std::string name;
    std::string body;
    std::string path;
    // Empty when the envelope opens and its plaintext parses as JSON.
    std::optional<OpenFailure> expect;
  };
  // The rows follow the order of the checks: form, clock, authentication, then plaintext. The
  // window is uneven and includes both edges: a ts of now - 120,000 or now + 10,000 opens, while
  // one millisecond further out on either side gives kClock.
  std::vector<Case> cases = {
      {"not json", "{", "/v1/feed", OpenFailure::kBadRequest},
      {"missing c", R"({"d":"kds1","ts":1,"n":"AAAAAAAAAAAAAAAA"})", "/v1/feed",
       OpenFailure::kBadRequest},
      {"repeated d", R"({"d":"a","d":"b","ts":1,"n":"x","c":"y"})", "/v1/feed",
       OpenFailure::kBadRequest},
      {"ts as text", with("ts", std::to_string(now)), "/v1/feed", OpenFailure::kBadRequest},
      {"ts fraction", with("ts", 1.5), "/v1/feed", OpenFailure::kBadRequest},
      {"d of 65", with("d", std::string(65, 'a')), "/v1/feed", OpenFailure::kBadRequest},
      {"empty d", with("d", ""), "/v1/feed", OpenFailure::kBadRequest},
      {"d with dot", with("d", "kds.1"), "/v1/feed", OpenFailure::kBadRequest},
      {"n of 16 bytes", with("n", core::base64_encode(sixteen)), "/v1/feed",
       OpenFailure::kBadRequest},
      {"n not canonical", with("n", good_n.substr(0, 15) + "="), "/v1/feed",
       OpenFailure::kBadRequest},
      {"ts 120000 behind", seal(now - 120'000), "/v1/feed", std::nullopt},
      {"ts 10000 ahead", seal(now + 10'000), "/v1/feed", std::nullopt},
      {"ts 120001 behind", seal(now - 120'001), "/v1/feed", OpenFailure::kClock},
      // Dated ahead, an envelope could be held back and delivered later.
      {"ts 10001 ahead", seal(now + 10'001), "/v1/feed", OpenFailure::kClock},
      {"ts 120000 ahead", seal(now + 120'000), "/v1/feed", OpenFailure::kClock},
      {"ts 120001 ahead", seal(now + 120'001), "/v1/feed", OpenFailure::kClock},
      // The clock is judged before any key is touched.
      {"clock before auth", with("ts", now + 999'999), "/v1/feed", OpenFailure::kClock},
      {"wrong route", seal(now, "/v1/feed"), "/v1/bump", OpenFailure::kAuth},
      {"wrong device in d", with("d", "kds2"), "/v1/feed", OpenFailure::kAuth},
      {"other ts", with("ts", now + 1), "/v1/feed", OpenFailure::kAuth},
      {"c not base64", with("c", "***"), "/v1/feed", OpenFailure::kAuth},
      {"c shorter than a tag", with("c", core::base64_encode(std::vector<uint8_t>(15, 1))),
       "/v1/feed", OpenFailure::kAuth},
      {"board request under the device key",
       core::write_json(to_json(seal_message(device_key(branch, "b1"), testing::fresh_nonce(),
                                             "req", "/v1/board", "b1", now, "{}")
                                    .value())),
       "/v1/board", OpenFailure::kAuth},
      {"device key of another branch",
       core::write_json(
           to_json(seal_message(other, testing::fresh_nonce(), "req", "/v1/feed", "kds1", now, "{}")
                       .value())),
       "/v1/feed", OpenFailure::kAuth},
      {"sealed as a reply",
       core::write_json(to_json(seal_message(device_key(branch, "kds1"), testing::fresh_nonce(),
                                             "res", "/v1/feed", "kds1", now, "{}")
                                    .value())),
       "/v1/feed", OpenFailure::kAuth},
      {"board key used on feed", seal(now, "/v1/board", "kds1"), "/v1/feed", OpenFailure::kAuth},
      {"plaintext not json", seal(now, "/v1/feed", "kds1", "{\"since\":"), "/v1/feed",
       OpenFailure::kBadRequest},
      {"empty plaintext", seal(now, "/v1/feed", "kds1", ""), "/v1/feed", OpenFailure::kBadRequest},
  };
  for (const auto& c : cases) {
    // A new table for each row, so that its size afterwards tells what this one envelope did.
    ReplayCache replay;
    core::ManualClock clock(now);
    auto opened = open_envelope(c.body, c.path, branch, replay, clock);
    std::optional<OpenFailure> got;
    // Parsing is tried only on an envelope that opened. The two bad plaintext rows thus end in
    // kBadRequest although they authenticated, and they still use up their nonce: the size
    // expected below is 1 for them.
    if (!opened) got = opened.error();
    else if (auto parsed = parse_plaintext(*opened); !parsed) got = parsed.error();
    EXPECT_EQ(got, c.expect) << c.name;
    // Only an envelope that authenticated uses up its nonce.
    EXPECT_EQ(replay.size(), opened ? 1u : 0u) << c.name;
  }
}

TEST(Envelope, ReplayIsPerDeviceAndExpires) {
  Key branch = test_branch_key();
  core::ManualClock clock(1'765'700'000'000);
  ReplayCache replay;
  // Drawn once and passed in, so that two devices can be made to use the same nonce.
  Nonce nonce = testing::fresh_nonce();
  std::string first = sealed_request(branch, "/v1/feed", "kds1", clock.now_ms(), "{}", nonce);
  ASSERT_TRUE(open_envelope(first, "/v1/feed", branch, replay, clock));
  EXPECT_EQ(open_envelope(first, "/v1/feed", branch, replay, clock).error(), OpenFailure::kReplay);
  // Another device that drew the same nonce is its own pair.
  std::string twin = sealed_request(branch, "/v1/feed", "kds2", clock.now_ms(), "{}", nonce);
  EXPECT_TRUE(open_envelope(twin, "/v1/feed", branch, replay, clock));
  // After its entry expired the same envelope is too old for the clock.
  clock.advance(241'001);
  EXPECT_EQ(open_envelope(first, "/v1/feed", branch, replay, clock).error(), OpenFailure::kClock);
}

// A pair is kept while its send time is inside the window, and no longer:
// once it has left, the clock check refuses the envelope instead, and the
// table has room again.
TEST(Envelope, ReplayPairsLeaveWhenTheirSendTimeLeavesTheWindow) {
  Key branch = test_branch_key();
  const int64_t now = 1'765'700'000'000;
  struct Case {
    std::string name;
    int64_t ts_offset;  // from the clock when the envelope first opens
    int64_t kept_ms;    // how much longer its pair must be kept
  };
  // The time kept is 120,000 ms plus the offset. Sealed 100 s behind, an envelope stays inside the
  // window until now - 100,000 + 120,000, which is 20,000 ms from now; sealed 10 s ahead, it stays
  // for 130,000 ms.
  const std::vector<Case> cases = {
      {"sealed now", 0, 120'000},
      {"sealed 100 s behind", -100'000, 20'000},
      {"sealed at the window's past edge", -120'000, 0},
      {"sealed 10 s ahead", 10'000, 130'000},
  };
  for (const auto& c : cases) {
    core::ManualClock clock(now);
    ReplayCache replay;
    std::string body = sealed_request(branch, "/v1/rpc", "w1", now + c.ts_offset, "{}");
    ASSERT_TRUE(open_envelope(body, "/v1/rpc", branch, replay, clock)) << c.name;
    // Moves to the last millisecond at which the clock check still passes. Here only the table
    // stands between the copy and a second opening, so a pair dropped any earlier would let the
    // request run twice.
    clock.advance(c.kept_ms);
    EXPECT_EQ(open_envelope(body, "/v1/rpc", branch, replay, clock).error(), OpenFailure::kReplay) << c.name;
    // One millisecond on, the clock check refuses the copy by itself and the pair is no longer
    // needed.
    clock.advance(1);
    EXPECT_EQ(open_envelope(body, "/v1/rpc", branch, replay, clock).error(), OpenFailure::kClock) << c.name;
    // The next check (of any pair) lets it go.
    ASSERT_TRUE(open_envelope(sealed_request(branch, "/v1/rpc", "w2", clock.now_ms(), "{}"), "/v1/rpc", branch,
                              replay, clock))
        << c.name;
    // The one pair left is that of w2; the pair of w1 went during that check.
    EXPECT_EQ(replay.size(), 1u) << c.name;
  }
  // Pairs leave soonest first, whatever order they came in.
  ReplayCache replay;
  Nonce a = testing::fresh_nonce(), b = testing::fresh_nonce(), probe = testing::fresh_nonce();
  // The fourth argument is the last time at which the pair must be kept. Pair a is entered first
  // but kept longer, until now + 50,000, against now + 10,000 for b.
  EXPECT_EQ(replay.check("d", a, now, now + 50'000), ReplayCheck::kFresh);
  EXPECT_EQ(replay.check("d", b, now, now + 10'000), ReplayCheck::kFresh);
  EXPECT_EQ(replay.check("p", probe, now + 10'001, now + 10'001), ReplayCheck::kFresh);
  // The probe at now + 10,001 let b go and added itself, which leaves a and the probe. A table
  // that looked only at its oldest entry would have stopped at a and kept all three.
  EXPECT_EQ(replay.size(), 2u);
  EXPECT_EQ(replay.check("d", a, now + 10'001, now + 60'000), ReplayCheck::kReplay);
  EXPECT_EQ(replay.check("d", b, now + 10'001, now + 60'000), ReplayCheck::kFresh);
}

// A restarted hub cannot know what the run before it accepted: whatever
// was sealed before its start is refused, however fresh its time.
TEST(Envelope, NothingSealedBeforeTheHubsStartOpens) {
  Key branch = test_branch_key();
  const int64_t started = 1'765'700'000'000;
  // The hub has been up for 5 s. The request sealed a minute before the start is thus 65 s old,
  // well inside the 120 s window, so only the start time can refuse it.
  core::ManualClock clock(started + 5'000);
  struct Case {
    std::string name;
    int64_t ts;
    bool opens;
  };
  const std::vector<Case> cases = {
      {"sealed one ms before the start", started - 1, false},
      {"sealed a minute before the start", started - 60'000, false},
      {"sealed at the start", started, true},
      {"sealed after the start", started + 4'000, true},
  };
  for (const auto& c : cases) {
    ReplayCache replay;
    // The last argument is the start time. A ts equal to it still opens; one millisecond less
    // gives kClock, the same answer as for a request outside the window.
    auto opened = open_envelope(sealed_request(branch, "/v1/rpc", "w1", c.ts, "{}"), "/v1/rpc",
                                branch, replay, clock, nullptr, nullptr, started);
    EXPECT_EQ(opened.has_value(), c.opens) << c.name;
    if (!opened) {
      EXPECT_EQ(opened.error(), OpenFailure::kClock) << c.name;
    }
    EXPECT_EQ(replay.size(), c.opens ? 1u : 0u) << c.name;
  }
}

// Covers check without an explicit end time, where a pair is kept for 241,000 ms from the moment
// it was entered, that last millisecond included.
TEST(Envelope, ReplayCacheBoundariesAndCap) {
  ReplayCache replay;
  Nonce n = testing::fresh_nonce();
  EXPECT_EQ(replay.check("a", n, 1000), ReplayCheck::kFresh);
  EXPECT_EQ(replay.check("a", n, 1000 + 241'000), ReplayCheck::kReplay);
  // The refused check just before did not renew the pair: had its life started again at 242,000,
  // this one at 242,001 would still be a replay. The expired pair is replaced, so the size stays
  // 1.
  EXPECT_EQ(replay.check("a", n, 1000 + 241'001), ReplayCheck::kFresh);
  EXPECT_EQ(replay.size(), 1u);

  ReplayCache full;
  Nonce m{};
  for (uint32_t i = 0; i < ReplayCache::kCapacity; ++i) {
    // The counter in the first bytes makes each nonce different, and i / 1000 gives each run of a
    // thousand pairs its own millisecond, so that they expire in groups.
    std::memcpy(m.data(), &i, sizeof i);
    ASSERT_EQ(full.check("d", m, 5000 + i / 1000), ReplayCheck::kFresh);
  }
  // At 5049 no pair has reached its end. A full table refuses the new pair and does not push out
  // an old one, whose envelope could then be opened again.
  EXPECT_EQ(full.check("e", n, 5049), ReplayCheck::kFull);
  EXPECT_EQ(full.size(), ReplayCache::kCapacity);
  // Once the oldest thousand have expired, new pairs are taken again.
  EXPECT_EQ(full.check("e", n, 5000 + 241'001), ReplayCheck::kFresh);
  // Pairs entered at 5000 are kept through 246,000 and those entered at 5001 through 246,001. At
  // 246,001 exactly the first thousand have left, and one new pair has come in.
  EXPECT_EQ(full.size(), ReplayCache::kCapacity - 1000 + 1);
}

TEST(Envelope, DeviceKeysAreKeptOnlyAfterAuthenticationAndPerRouteKind) {
  Key branch = test_branch_key();
  core::ManualClock clock(1'765'700'000'000);
  ReplayCache replay;
  DeviceKeys keys;
  // Takes the route a request is sealed for apart from the one it is posted to. All calls share
  // one replay table and one key cache, so what an earlier call kept is there for the next.
  auto open = [&](std::string_view sealed_for, std::string_view posted_to, std::string_view device) {
    return open_envelope(sealed_request(branch, sealed_for, device, clock.now_ms(), "{}"), posted_to, branch,
                         replay, clock, &keys);
  };
  // A forged request (sealed under another branch key) leaves nothing behind.
  Key other = branch;
  // One changed bit is enough to make a different branch key.
  other[0] ^= 1;
  EXPECT_EQ(open_envelope(sealed_request(other, "/v1/feed", "kds1", clock.now_ms(), "{}"), "/v1/feed", branch,
                          replay, clock, &keys)
                .error(),
            OpenFailure::kAuth);
  // Device names come from the sender. If a key were kept before the tag was checked, forged
  // requests under made-up names could fill the cache.
  EXPECT_EQ(keys.size(), 0u);

  auto first = open("/v1/feed", "/v1/feed", "kds1");
  ASSERT_TRUE(first);
  EXPECT_EQ(keys.size(), 1u);
  // The first argument tells the two kinds of key apart: false finds the key that feed and bump
  // use, not the one for the board route.
  EXPECT_EQ(keys.find(false, "kds1"), device_key(branch, "kds1"));
  // The kept key opens the device's next request and seals the same reply.
  auto second = open("/v1/bump", "/v1/bump", "kds1");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->key, first->key);
  // The board route keeps its own key for the same device id: a request
  // sealed under the device key still fails there.
  Envelope under_device_key = seal_message(device_key(branch, "kds1"), testing::fresh_nonce(), kRequestLabel,
                                           kBoardPath, "kds1", clock.now_ms(), "{}")
                                  .value();
  // The device key of kds1 is in the cache by now. A cache that went by device id alone would hand
  // it out for the board route and open this envelope.
  EXPECT_EQ(open_envelope(write_envelope(under_device_key), kBoardPath, branch, replay, clock, &keys).error(),
            OpenFailure::kAuth);
  auto board = open(kBoardPath, kBoardPath, "kds1");
  ASSERT_TRUE(board);
  EXPECT_EQ(board->key, route_key(branch, kBoardPath, "kds1"));
  EXPECT_NE(board->key, first->key);
  // One device id, two entries: its device key and its board key.
  EXPECT_EQ(keys.size(), 2u);

  // At the cap the cache starts again rather than growing.
  for (std::size_t i = keys.size(); i < DeviceKeys::kCapacity; ++i) keys.keep(false, "f" + std::to_string(i), Key{});
  EXPECT_EQ(keys.size(), DeviceKeys::kCapacity);
  ASSERT_TRUE(open("/v1/feed", "/v1/feed", "kds9"));
  // Keeping the key for kds9 emptied the full cache first, so it is the only one left. Nothing is
  // lost by this, since a dropped key can be derived again from the branch key.
  EXPECT_EQ(keys.size(), 1u);
  EXPECT_EQ(keys.find(false, "kds9"), device_key(branch, "kds9"));
}

// Fills the table directly, which avoids sealing a request for each entry, then sends real
// envelopes against it.
TEST(Envelope, FullReplayTableAnswersBusyAfterAuthentication) {
  Key branch = test_branch_key();
  core::ManualClock clock(1'765'700'000'000);
  ReplayCache replay;
  Nonce m{};
  for (uint32_t i = 0; i < ReplayCache::kCapacity; ++i) {
    std::memcpy(m.data(), &i, sizeof i);
    ASSERT_EQ(replay.check("filler", m, clock.now_ms()), ReplayCheck::kFresh);
  }
  std::string body = sealed_request(branch, "/v1/feed", "kds1", clock.now_ms(), "{}");
  // The request is genuine and on time, but its pair cannot be recorded. Opening it anyway would
  // leave nothing to stop a second copy, so it is refused.
  EXPECT_EQ(open_envelope(body, "/v1/feed", branch, replay, clock).error(), OpenFailure::kBusy);
  // A forged one is still "auth": the table is consulted only after the tag.
  EXPECT_EQ(open_envelope(body, "/v1/bump", branch, replay, clock).error(), OpenFailure::kAuth);
  // The fillers were entered without an end time and live for kLifeMs, so one millisecond more
  // clears them all.
  clock.advance(ReplayCache::kLifeMs + 1);
  // Sealed anew because the first body is by now older than the window and would be refused by the
  // clock, whatever room the table has.
  body = sealed_request(branch, "/v1/feed", "kds1", clock.now_ms(), "{}");
  EXPECT_TRUE(open_envelope(body, "/v1/feed", branch, replay, clock));
}

}  // namespace
}  // namespace vokar::hub
