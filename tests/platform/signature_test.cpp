// Ed25519 and BLAKE2b-512 (libsodium, on both systems) against their
// standards' test vectors, against what the standard refuses, and on Linux
// against OpenSSL's own Ed25519 and BLAKE2b.
#include "platform/signature.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/base64.h"

#ifndef _WIN32
#include <openssl/evp.h>
#endif

namespace vokar::platform::signature {
namespace {

// Checks signature verification and hashing first against fixed published answers, then against
// OpenSSL on random input. hex_array turns hex text into the fixed-size keys and signatures of the
// fixed cases. with_s_plus_order makes a forged variant of a valid signature and serves both the
// fixed refusals and the random rounds. In those rounds OpenSSL creates the key and signs, and
// openssl_verify gives the second opinion on the untouched case and each damaged one. The tests
// share no state, so they can run in any order.
template <std::size_t N>
std::array<uint8_t, N> hex_array(std::string_view h) {
  auto bytes = core::hex_decode(h).value();
  std::array<uint8_t, N> out{};
  // Copies exactly N bytes, so the text must hold at least 2 * N hex digits; a shorter one would
  // be read past its end, and extra bytes are dropped.
  std::copy_n(bytes.begin(), N, out.begin());
  return out;
}

TEST(Signature, Ed25519VerifiesRfc8032VectorsAndNothingElse) {
  ASSERT_TRUE(signature_checks_available());
  // RFC 8032 section 7.1, tests 1 and 2.
  auto key1 = hex_array<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig1 = hex_array<64>(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  auto key2 = hex_array<32>("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  auto sig2 = hex_array<64>(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  const uint8_t message2[] = {0x72};
  // These two must pass for the refusals below to mean anything: a verifier that rejects
  // everything would satisfy those as well.
  EXPECT_TRUE(ed25519_verify(key1, {}, sig1));
  EXPECT_TRUE(ed25519_verify(key2, message2, sig2));

  EXPECT_FALSE(ed25519_verify(key2, {}, sig2)) << "another message";
  EXPECT_FALSE(ed25519_verify(key1, message2, sig2)) << "another key";
  auto flipped = sig2;
  // Byte 10 lies in the first half of the signature, R; the S half stays intact.
  flipped[10] ^= 1;
  EXPECT_FALSE(ed25519_verify(key2, message2, flipped));
  Ed25519PublicKey not_a_point{};
  not_a_point.fill(0xff);
  EXPECT_FALSE(ed25519_verify(not_a_point, message2, sig2));
}

TEST(Signature, Blake2b512MatchesRfc7693) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  auto digest = blake2b512(abc);
  EXPECT_EQ(core::hex_encode(digest),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

TEST(Signature, Blake2b512OfNothing) {
  EXPECT_EQ(core::hex_encode(blake2b512({})),
            "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
            "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");
}

// The same signature with S raised by the group order: the same point, so
// only the S < L rule refuses it.
Ed25519Signature with_s_plus_order(Ed25519Signature sig) {
  // Least significant byte first, like S itself, so both can be added from index 0 upwards.
  static const uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (std::size_t i = 0; i < 32; ++i) {
    // S fills bytes 32 to 63. With the signature used below, 0x08 + 0xed gives 0xf5 and no carry,
    // then 0x5a + 0xd3 = 0x12d stores 0x2d and carries 1 into the next byte. A valid S is below
    // the order, so the sum stays under 2^254 and no carry is lost after the last byte.
    unsigned sum = sig[32 + i] + kOrder[i] + carry;
    sig[32 + i] = static_cast<uint8_t>(sum & 0xff);
    carry = sum >> 8;
  }
  return sig;
}

TEST(Signature, RefusesWhatTheStandardRefuses) {
  auto key = hex_array<32>("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  auto sig = hex_array<64>(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  const uint8_t message[] = {0x72};
  // Shows the untouched triple is accepted, so the next refusal can only come from the raised S.
  ASSERT_TRUE(ed25519_verify(key, message, sig));
  EXPECT_FALSE(ed25519_verify(key, message, with_s_plus_order(sig)));
  Ed25519PublicKey y_above_p{};  // y = 2^255 - 1: no canonical encoding
  y_above_p.fill(0xff);
  y_above_p[31] = 0x7f;
  EXPECT_FALSE(ed25519_verify(y_above_p, message, sig));
  Ed25519PublicKey minus_zero{};  // y = 1 (x = 0) with the sign bit set
  minus_zero[0] = 1;
  minus_zero[31] = 0x80;
  EXPECT_FALSE(ed25519_verify(minus_zero, message, sig));
}

#ifndef _WIN32
// Random keys and messages signed by OpenSSL; each signature, and damaged
// copies of it, must be judged alike by libsodium and OpenSSL. Hashes of
// every length around the block sizes must match too.
bool openssl_verify(const Ed25519PublicKey& key, std::span<const uint8_t> message, const Ed25519Signature& sig) {
  EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size());
  // A key OpenSSL won't load counts as a refusal, not as a test error.
  if (!pkey) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  static const uint8_t kEmpty = 0;
  // The digest argument is null because Ed25519 does its own hashing. Comparing with 1 matters:
  // OpenSSL also reports errors as negative values, which would otherwise read as true.
  bool ok = ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1 &&
            EVP_DigestVerify(ctx, sig.data(), sig.size(), message.empty() ? &kEmpty : message.data(),
                             message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(pkey);
  return ok;
}

TEST(Signature, AgreesWithOpenSsl) {
  // The fixed seed makes each run draw the same keys, messages and damage, so a failing round can
  // be repeated.
  std::mt19937 rng(20261214);
  auto random_bytes = [&](std::size_t n) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = static_cast<uint8_t>(rng());
    return out;
  };
  // BLAKE2b works in 128-byte blocks, so this range crosses the edges at 128 and 256 and includes
  // empty input.
  for (std::size_t n = 0; n <= 300; ++n) {
    auto data = random_bytes(n);
    uint8_t expect[64];
    unsigned int len = 0;
    ASSERT_EQ(EVP_Digest(data.data(), n, expect, &len, EVP_blake2b512(), nullptr), 1);
    EXPECT_EQ(core::hex_encode(blake2b512(data)), core::hex_encode(std::span<const uint8_t>(expect, 64)))
        << n << " bytes";
  }

  int judged = 0;
  for (int round = 0; round < 8; ++round) {
    auto seed = random_bytes(32);
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    ASSERT_NE(pkey, nullptr);
    Ed25519PublicKey key{};
    // Passed in as the room available and overwritten with the length written; sig_len below works
    // the same way.
    std::size_t key_len = key.size();
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(pkey, key.data(), &key_len), 1);
    auto message = random_bytes(static_cast<std::size_t>(rng() % 200));
    Ed25519Signature sig{};
    std::size_t sig_len = sig.size();
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ASSERT_EQ(EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, pkey), 1);
    ASSERT_EQ(EVP_DigestSign(ctx, sig.data(), &sig_len, message.data(), message.size()), 1);
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);

    std::vector<std::tuple<Ed25519PublicKey, std::vector<uint8_t>, Ed25519Signature>> cases;
    cases.emplace_back(key, message, sig);
    cases.emplace_back(key, message, with_s_plus_order(sig));
    for (int flip = 0; flip < 2; ++flip) {
      auto bad_sig = sig;
      // Shifting by 0 to 7 sets exactly one bit, so the copy is sure to differ from the original.
      bad_sig[rng() % 64] ^= static_cast<uint8_t>(1u << (rng() % 8));
      cases.emplace_back(key, message, bad_sig);
      auto bad_key = key;
      bad_key[rng() % 32] ^= static_cast<uint8_t>(1u << (rng() % 8));
      cases.emplace_back(bad_key, message, sig);
      // An empty message has no byte to damage, and the modulo below would divide by zero.
      if (!message.empty()) {
        auto bad_message = message;
        bad_message[rng() % bad_message.size()] ^= 1;
        cases.emplace_back(key, bad_message, sig);
      }
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
      const auto& [k, m, s] = cases[i];
      bool expected = openssl_verify(k, m, s);
      EXPECT_EQ(ed25519_verify(k, m, s), expected) << "round " << round << ", case " << i;
      // Agreement alone would let both libraries be wrong together; only case 0, the untouched
      // one, may verify.
      EXPECT_EQ(expected, i == 0) << "round " << round << ", case " << i;
      ++judged;
    }
  }
  // A round has 2 + 2 * 3 = 8 cases, or 2 + 2 * 2 = 6 when its message is empty, so 48 is the
  // least that eight rounds can judge.
  EXPECT_GE(judged, 8 * 6);
}
#endif

}  // namespace
}  // namespace vokar::platform::signature
