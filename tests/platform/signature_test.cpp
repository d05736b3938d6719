// Ed25519 and BLAKE2b-512 against their standards' test vectors.
#include "platform/signature.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "core/base64.h"

namespace vokar::platform::signature {
namespace {

template <std::size_t N>
std::array<uint8_t, N> hex_array(std::string_view h) {
  auto bytes = core::hex_decode(h).value();
  std::array<uint8_t, N> out{};
  std::copy_n(bytes.begin(), N, out.begin());
  return out;
}

TEST(Signature, Ed25519VerifiesRfc8032VectorsAndNothingElse) {
#ifdef _WIN32
  // Windows' CNG has neither algorithm; until the Windows build carries an
  // implementation, its checks fail closed (windows/signature_windows.cpp).
  if (!signature_checks_available())
    GTEST_SKIP() << "no Ed25519 or BLAKE2b in this Windows build: signature checks fail closed";
#endif
  ASSERT_TRUE(signature_checks_available());
  // RFC 8032 section 7.1, tests 1 and 2.
  auto key1 = hex_array<32>("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  auto sig1 = hex_array<64>(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  auto key2 = hex_array<32>("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  auto sig2 = hex_array<64>(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  const uint8_t message2[] = {0x72};
  EXPECT_TRUE(ed25519_verify(key1, {}, sig1));
  EXPECT_TRUE(ed25519_verify(key2, message2, sig2));

  EXPECT_FALSE(ed25519_verify(key2, {}, sig2)) << "another message";
  EXPECT_FALSE(ed25519_verify(key1, message2, sig2)) << "another key";
  auto flipped = sig2;
  flipped[10] ^= 1;
  EXPECT_FALSE(ed25519_verify(key2, message2, flipped));
  Ed25519PublicKey not_a_point{};
  not_a_point.fill(0xff);
  EXPECT_FALSE(ed25519_verify(not_a_point, message2, sig2));
}

TEST(Signature, Blake2b512MatchesRfc7693) {
#ifdef _WIN32
  // Windows' CNG has neither algorithm; until the Windows build carries an
  // implementation, its checks fail closed (windows/signature_windows.cpp).
  if (!signature_checks_available())
    GTEST_SKIP() << "no Ed25519 or BLAKE2b in this Windows build: signature checks fail closed";
#endif
  const uint8_t abc[] = {'a', 'b', 'c'};
  auto digest = blake2b512(abc);
  EXPECT_EQ(core::hex_encode(digest),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

}  // namespace
}  // namespace vokar::platform::signature
