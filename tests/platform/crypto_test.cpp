// The crypto primitives against RFC test vectors and the LAN protocol's
// independent vectors (tests/data/lan-protocol.json).
#include "platform/crypto.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <set>

#include <gtest/gtest.h>

#include "core/base64.h"
#include "core/json.h"
#include "support/lan_vectors.h"

namespace vokar::platform::crypto {
namespace {

core::Bytes hex(std::string_view h) { return core::hex_decode(h).value(); }

// Works on anything with data() and size() over bytes, so digests and keys compare as text and a
// failed check prints readable hex.
template <class A>
std::string hex_of(const A& a) {
  return core::hex_encode(std::span<const uint8_t>(a.data(), a.size()));
}

TEST(Crypto, Sha256AndHmacMatchTheirStandards) {
  EXPECT_EQ(hex_of(sha256(as_bytes("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // RFC 4231 test case 2.
  EXPECT_EQ(hex_of(hmac_sha256(as_bytes("Jefe"), as_bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // An empty key and message, and a key longer than the hash block.
  EXPECT_EQ(hex_of(hmac_sha256({}, {})), "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad");
  // RFC 4231 test case 6.
  EXPECT_EQ(hex_of(hmac_sha256(std::vector<uint8_t>(131, 0xaa),
                               as_bytes("Test Using Larger Than Block-Size Key - Hash Key First"))),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Crypto, HkdfMatchesRfc5869FirstBlock) {
  // RFC 5869 test case 1, first 32 bytes of the output.
  auto ikm = hex("0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b");
  auto salt = hex("000102030405060708090a0b0c");
  auto info = hex("f0f1f2f3f4f5f6f7f8f9");
  // The arguments go salt, input key, info. 32 bytes is exactly one SHA-256 output, so a single
  // expand round is covered here.
  EXPECT_EQ(hex_of(hkdf_sha256(salt, ikm, info)),
            "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf");
}

TEST(Crypto, DerivesTheLanProtocolKeys) {
  auto v = testing::lan_vectors();
  std::string tag = v["protocol_tag"];
  auto branch = core::base64_decode(v["branch_key_b64"].get<std::string>()).value();
  Key device = hkdf_sha256(as_bytes(tag), branch, as_bytes(v["device_key"]["d"].get<std::string>()));
  EXPECT_EQ(hex_of(device), v["device_key"]["key_hex"]);
  // The board keys form a chain: the branch key yields the board root, which then takes its place
  // as input key for the board's device key. The tag stays the salt in both steps.
  Key board_root = hkdf_sha256(as_bytes(tag), branch, as_bytes(v["board_label"].get<std::string>()));
  EXPECT_EQ(hex_of(board_root), v["board_root_key_hex"]);
  Key board_device =
      hkdf_sha256(as_bytes(tag), board_root, as_bytes(v["board_device_key"]["d"].get<std::string>()));
  EXPECT_EQ(hex_of(board_device), v["board_device_key"]["key_hex"]);
}

TEST(Crypto, SealsAndOpensTheVectorMessagesBothWays) {
  auto v = testing::lan_vectors();
  std::string tag = v["protocol_tag"];
  auto branch = core::base64_decode(v["branch_key_b64"].get<std::string>()).value();
  for (const char* name : {"sealed_request", "sealed_reply"}) {
    const auto& m = v[name];
    const auto& env = m["envelope"];
    // The key comes from the envelope's own d, so each message is sealed under the key its
    // envelope names.
    Key key = hkdf_sha256(as_bytes(tag), branch, as_bytes(env["d"].get<std::string>()));
    auto nonce_bytes = core::base64_decode(env["n"].get<std::string>()).value();
    // The copy below fills a fixed-size array, so a wrong length must stop the test before it.
    ASSERT_EQ(nonce_bytes.size(), 12u);
    Nonce nonce;
    std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
    std::string aad = m["aad"];
    std::string plaintext = m["plaintext"];
    auto sealed = aes256gcm_seal(key, nonce, as_bytes(aad), as_bytes(plaintext));
    EXPECT_EQ(core::base64_encode(sealed), env["c"]) << name;
    auto opened = aes256gcm_open(key, nonce, as_bytes(aad), sealed);
    ASSERT_TRUE(opened) << name;
    EXPECT_EQ(std::string(opened->begin(), opened->end()), plaintext);
    // Any change to the associated data or the bytes fails authentication.
    EXPECT_FALSE(aes256gcm_open(key, nonce, as_bytes(aad + "0"), sealed));
    // Flips the lowest bit of the first byte in place, so this has to stay after the checks that
    // need the intact bytes.
    sealed[0] ^= 1;
    EXPECT_FALSE(aes256gcm_open(key, nonce, as_bytes(aad), sealed));
  }
  // GCM's tag takes 16 bytes, so 15 cannot even hold one. Such input must be refused before a text
  // length of size minus 16 is worked out, which would wrap round.
  Nonce zero{};
  EXPECT_FALSE(aes256gcm_open(Key{}, zero, {}, core::Bytes(15)));
}

TEST(Crypto, FloorPassSignatureIsHmacOfThePayloadText) {
  auto v = testing::lan_vectors()["floor_pass"];
  auto key = core::base64_decode(v["pass_key_b64"].get<std::string>()).value();
  // The MAC covers the text of p exactly as it stands in the vector, with no decoding first.
  auto mac = hmac_sha256(key, as_bytes(v["p"].get<std::string>()));
  EXPECT_EQ(hex_of(mac), v["s"]);
  EXPECT_TRUE(constant_time_equal(mac, hex(v["s"].get<std::string>())));
  EXPECT_FALSE(constant_time_equal(mac, hex("00")));
}

TEST(Crypto, RandomBytesVary) {
  // Both start as zeros, so a source that reports success without writing leaves them equal and
  // fails the last check.
  std::array<uint8_t, 16> a{}, b{};
  ASSERT_TRUE(random_bytes(a));
  ASSERT_TRUE(random_bytes(b));
  EXPECT_NE(a, b);
}

TEST(Crypto, PooledRandomNeverServesTheSameBytesTwice) {
  // Many small draws run through several refills of the block.
  std::set<Nonce> seen;
  Nonce n{};
  for (int i = 0; i < 1000; ++i) {
    ASSERT_TRUE(random_bytes_pooled(n));
    EXPECT_TRUE(seen.insert(n).second) << "draw " << i;
  }
  // The limit is inclusive: kPooledDrawMax bytes are served, one more is refused.
  std::array<uint8_t, kPooledDrawMax + 1> big{};
  EXPECT_FALSE(random_bytes_pooled(big));
  EXPECT_TRUE(random_bytes_pooled(std::span<uint8_t>(big).first(kPooledDrawMax)));
}

#ifndef _WIN32
// fork() copies the parent's memory, the part-used block with it. Unless the child notices, both
// sides would take the same next bytes from it.
TEST(Crypto, PooledRandomInAForkedChildDiffersFromItsParent) {
  Nonce before{};
  ASSERT_TRUE(random_bytes_pooled(before));  // this thread's block is now part used
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports through the pipe and its exit code, and leaves by _exit() so that it does
  // not run on into the remaining tests or the parent's exit handlers.
  if (child == 0) {
    Nonce n{};
    bool ok = random_bytes_pooled(n);
    ssize_t wrote = ok ? ::write(fds[1], n.data(), n.size()) : -1;
    ::_exit(wrote == static_cast<ssize_t>(n.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  Nonce parent{}, in_child{};
  ASSERT_TRUE(random_bytes_pooled(parent));
  // The parent's write end is closed by now, so a child that failed to write gives end of file, a
  // count of 0, instead of a read that blocks for good.
  ASSERT_EQ(::read(fds[0], in_child.data(), in_child.size()), static_cast<ssize_t>(in_child.size()));
  ::close(fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(status, 0);
  EXPECT_NE(parent, in_child);
}
#endif

}  // namespace
}  // namespace vokar::platform::crypto
