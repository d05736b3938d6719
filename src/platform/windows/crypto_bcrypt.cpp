// The crypto interface on Windows CNG (BCrypt). Gives the same bytes as the
// OpenSSL implementation; link with bcrypt.lib.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <bcrypt.h>


#include "platform/crypto.h"

#ifndef NT_SUCCESS
#define NT_SUCCESS(status) (static_cast<NTSTATUS>(status) >= 0)
#endif

namespace vokar::platform::crypto {
namespace {

// Algorithm providers are expensive to open and safe to share between
// threads, so each is opened once for the life of the process.
struct Providers {
  BCRYPT_ALG_HANDLE sha256 = nullptr;
  BCRYPT_ALG_HANDLE hmac = nullptr;
  BCRYPT_ALG_HANDLE aes_gcm = nullptr;
};

const Providers& providers() {
  static Providers p = [] {
    Providers out;
    if (!NT_SUCCESS(BCryptOpenAlgorithmProvider(&out.sha256, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
      out.sha256 = nullptr;
    }
    if (!NT_SUCCESS(BCryptOpenAlgorithmProvider(&out.hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
      out.hmac = nullptr;
    }
    if (NT_SUCCESS(BCryptOpenAlgorithmProvider(&out.aes_gcm, BCRYPT_AES_ALGORITHM, nullptr, 0))) {
      const wchar_t* mode = BCRYPT_CHAIN_MODE_GCM;
      NTSTATUS st = BCryptSetProperty(
          out.aes_gcm, BCRYPT_CHAINING_MODE,
          reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(mode)),
          static_cast<ULONG>((wcslen(mode) + 1) * sizeof(wchar_t)), 0);
      if (!NT_SUCCESS(st)) {
        BCryptCloseAlgorithmProvider(out.aes_gcm, 0);
        out.aes_gcm = nullptr;
      }
    } else {
      out.aes_gcm = nullptr;
    }
    return out;
  }();
  return p;
}

// BCrypt takes non-const buffers even for input; it never writes to them.
PUCHAR in(const uint8_t* p) { return const_cast<PUCHAR>(reinterpret_cast<const UCHAR*>(p)); }
ULONG ulong_size(std::size_t n) { return static_cast<ULONG>(n); }

// A zero-length input still needs a valid pointer for some providers.
const uint8_t kNothing = 0;
const uint8_t* data_or_dummy(std::span<const uint8_t> s) { return s.empty() ? &kNothing : s.data(); }

Digest hash_with(BCRYPT_ALG_HANDLE alg, std::span<const uint8_t> key, std::span<const uint8_t> data) {
  Digest out{};
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!alg) return out;
  PUCHAR secret = key.empty() ? nullptr : in(key.data());
  if (!NT_SUCCESS(BCryptCreateHash(alg, &hash, nullptr, 0, secret, ulong_size(key.size()), 0))) {
    return out;
  }
  if (NT_SUCCESS(BCryptHashData(hash, in(data_or_dummy(data)), ulong_size(data.size()), 0))) {
    BCryptFinishHash(hash, out.data(), ulong_size(out.size()), 0);
  }
  BCryptDestroyHash(hash);
  return out;
}

struct KeyHandle {
  BCRYPT_KEY_HANDLE h = nullptr;
  ~KeyHandle() {
    if (h) BCryptDestroyKey(h);
  }
};

bool make_key(const Key& key, KeyHandle& out) {
  const auto& p = providers();
  if (!p.aes_gcm) return false;
  return NT_SUCCESS(BCryptGenerateSymmetricKey(p.aes_gcm, &out.h, nullptr, 0, in(key.data()),
                                               ulong_size(key.size()), 0));
}

}  // namespace

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

Digest sha256(std::span<const uint8_t> data) { return hash_with(providers().sha256, {}, data); }

Digest hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  // HMAC pads every key with zeros to the block size, so an empty key is
  // one zero byte; BCrypt wants a key to point at something.
  static const uint8_t kZeroKey[1] = {0};
  return hash_with(providers().hmac, key.empty() ? std::span<const uint8_t>(kZeroKey) : key, data);
}

Key hkdf_sha256(std::span<const uint8_t> salt, std::span<const uint8_t> input_key,
                std::span<const uint8_t> info) {
  // Same construction as on Linux: extract, then the single block T(1).
  Digest prk = hmac_sha256(salt, input_key);
  Bytes block(info.begin(), info.end());
  block.push_back(0x01);
  Key okm = hmac_sha256(prk, block);
  SecureZeroMemory(prk.data(), prk.size());
  return okm;
}

bool random_bytes(std::span<uint8_t> out) {
  if (out.empty()) return true;
  return NT_SUCCESS(BCryptGenRandom(nullptr, out.data(), ulong_size(out.size()),
                                    BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

void wipe(std::span<uint8_t> bytes) { SecureZeroMemory(bytes.data(), bytes.size()); }

// BCryptGenRandom keeps its own per-processor state and Windows has no
// fork, so there is nothing to gain from a block of our own.
bool random_bytes_pooled(std::span<uint8_t> out) {
  return out.size() <= kPooledDrawMax && random_bytes(out);
}

Bytes aes256gcm_seal(const Key& key, const Nonce& nonce, std::span<const uint8_t> aad,
                     std::span<const uint8_t> plaintext) {
  KeyHandle k;
  if (!make_key(key, k)) return {};
  Bytes out(plaintext.size() + kTagBytes);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = in(nonce.data());
  info.cbNonce = ulong_size(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : in(aad.data());
  info.cbAuthData = ulong_size(aad.size());
  info.pbTag = out.data() + plaintext.size();
  info.cbTag = ulong_size(kTagBytes);
  ULONG written = 0;
  NTSTATUS st = BCryptEncrypt(k.h, in(data_or_dummy(plaintext)), ulong_size(plaintext.size()), &info,
                              nullptr, 0, plaintext.empty() ? nullptr : out.data(),
                              ulong_size(plaintext.size()), &written, 0);
  if (!NT_SUCCESS(st) || written != plaintext.size()) return {};
  return out;
}

std::optional<Bytes> aes256gcm_open(const Key& key, const Nonce& nonce,
                                    std::span<const uint8_t> aad, std::span<const uint8_t> sealed) {
  if (sealed.size() < kTagBytes) return std::nullopt;
  std::size_t body = sealed.size() - kTagBytes;
  KeyHandle k;
  if (!make_key(key, k)) return std::nullopt;
  Bytes plain(body);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = in(nonce.data());
  info.cbNonce = ulong_size(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : in(aad.data());
  info.cbAuthData = ulong_size(aad.size());
  info.pbTag = in(sealed.data() + body);
  info.cbTag = ulong_size(kTagBytes);
  ULONG written = 0;
  // CNG checks the tag (STATUS_AUTH_TAG_MISMATCH) before it reports success;
  // on failure the buffer is wiped so no unauthenticated bytes escape.
  NTSTATUS st = BCryptDecrypt(k.h, in(body ? sealed.data() : &kNothing), ulong_size(body), &info,
                              nullptr, 0, body ? plain.data() : nullptr, ulong_size(body), &written, 0);
  if (!NT_SUCCESS(st) || written != body) {
    SecureZeroMemory(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  if (a.size() != b.size()) return false;
  volatile uint8_t diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = static_cast<uint8_t>(diff | (a[i] ^ b[i]));
  return diff == 0;
}

}  // namespace vokar::platform::crypto
