// The crypto interface on OpenSSL 3 (EVP).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>

#include "platform/crypto.h"

namespace vokar::platform::crypto {
namespace {

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

int int_size(std::size_t n) { return static_cast<int>(n); }

// Algorithms fetched from the provider once. Naming them per call
// (EVP_aes_256_gcm(), HMAC()) makes OpenSSL 3 look them up again each
// time under a lock the request threads of the hub then queue on. Null
// only when the provider lacks the algorithm; every call then fails.
const EVP_CIPHER* aes_256_gcm() {
  static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

struct MacCtxFree {
  void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using MacCtx = std::unique_ptr<EVP_MAC_CTX, MacCtxFree>;

// HMAC-SHA256 with no key yet: each call works on a copy of it, which
// keeps the digest without fetching it again.
const EVP_MAC_CTX* hmac_sha256_template() {
  static EVP_MAC_CTX* const ctx = [] {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* out = mac ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);  // the context keeps its own reference
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0),
                                 OSSL_PARAM_construct_end()};
    if (out && EVP_MAC_CTX_set_params(out, params) != 1) {
      EVP_MAC_CTX_free(out);
      out = nullptr;
    }
    return out;
  }();
  return ctx;
}

}  // namespace

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

Digest sha256(std::span<const uint8_t> data) {
  Digest out{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr);
  return out;
}

Digest hmac_sha256(std::span<const uint8_t> key, std::span<const uint8_t> data) {
  Digest out{};
  static const uint8_t kEmpty = 0;
  const EVP_MAC_CTX* blank = hmac_sha256_template();
  MacCtx ctx(blank ? EVP_MAC_CTX_dup(blank) : nullptr);
  std::size_t len = 0;
  bool ok = ctx && EVP_MAC_init(ctx.get(), key.empty() ? &kEmpty : key.data(), key.size(), nullptr) == 1 &&
            EVP_MAC_update(ctx.get(), data.data(), data.size()) == 1 &&
            EVP_MAC_final(ctx.get(), out.data(), &len, out.size()) == 1 && len == out.size();
  if (!ok) out.fill(0);
  return out;
}

Key hkdf_sha256(std::span<const uint8_t> salt, std::span<const uint8_t> input_key,
                std::span<const uint8_t> info) {
  // Extract then one expansion block, written out so both platforms share
  // exactly the same construction.
  Digest prk = hmac_sha256(salt, input_key);
  Bytes block(info.begin(), info.end());
  block.push_back(0x01);
  Key okm = hmac_sha256(prk, block);
  OPENSSL_cleanse(prk.data(), prk.size());
  return okm;
}

bool random_bytes(std::span<uint8_t> out) {
  return out.empty() || RAND_bytes(out.data(), int_size(out.size())) == 1;
}

void wipe(std::span<uint8_t> bytes) { OPENSSL_cleanse(bytes.data(), bytes.size()); }

namespace {

// Counts forks: a child starts with a copy of its parent's blocks, so a
// block drawn before the last fork is thrown away unused.
std::atomic<uint64_t> fork_count{0};

void count_fork() { fork_count.fetch_add(1, std::memory_order_relaxed); }

struct RandomBlock {
  std::array<uint8_t, 1024> bytes{};
  std::size_t used = 1024;  // nothing left until the first draw
  uint64_t forks = 0;
  ~RandomBlock() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

bool random_bytes_pooled(std::span<uint8_t> out) {
  if (out.size() > kPooledDrawMax) return false;
  static std::once_flag watching;
  std::call_once(watching, [] { ::pthread_atfork(nullptr, nullptr, count_fork); });
  thread_local RandomBlock block;
  uint64_t forks = fork_count.load(std::memory_order_relaxed);
  if (block.forks != forks || block.bytes.size() - block.used < out.size()) {
    if (!random_bytes(block.bytes)) return false;
    block.used = 0;
    block.forks = forks;
  }
  uint8_t* from = block.bytes.data() + block.used;
  std::copy_n(from, out.size(), out.data());
  OPENSSL_cleanse(from, out.size());  // served once only
  block.used += out.size();
  return true;
}

Bytes aes256gcm_seal(const Key& key, const Nonce& nonce, std::span<const uint8_t> aad,
                     std::span<const uint8_t> plaintext) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes out(plaintext.size() + kTagBytes);
  int len = 0, total = 0;
  bool ok = ctx && aes_256_gcm() && EVP_EncryptInit_ex(ctx.get(), aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, aad.data(), int_size(aad.size())) == 1 &&
            EVP_EncryptUpdate(ctx.get(), out.data(), &len, plaintext.data(), int_size(plaintext.size())) == 1;
  total = len;
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), out.data() + total, &len) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, int_size(kTagBytes),
                           out.data() + plaintext.size()) == 1;
  if (!ok) return {};
  return out;
}

std::optional<Bytes> aes256gcm_open(const Key& key, const Nonce& nonce,
                                    std::span<const uint8_t> aad, std::span<const uint8_t> sealed) {
  if (sealed.size() < kTagBytes) return std::nullopt;
  std::size_t body = sealed.size() - kTagBytes;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  Bytes plain(body);
  Bytes tag(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end());
  int len = 0;
  bool ok = ctx && aes_256_gcm() && EVP_DecryptInit_ex(ctx.get(), aes_256_gcm(), nullptr, key.data(), nonce.data()) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, aad.data(), int_size(aad.size())) == 1 &&
            EVP_DecryptUpdate(ctx.get(), plain.data(), &len, sealed.data(), int_size(body)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, int_size(kTagBytes), tag.data()) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), plain.data() + len, &len) == 1;
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return std::nullopt;
  }
  return plain;
}

bool constant_time_equal(std::span<const uint8_t> a, std::span<const uint8_t> b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace vokar::platform::crypto
