/*
 * Keeps one server key for the process and uses it to turn short secrets into Base64 text and back
 * with authenticated encryption; it also makes or reads the key's file and derives board keys.
 * load_server_key() only returns the key: until set_server_key() has been given it, seal() and
 * unseal() yield nullopt. Both work on a copy taken under the mutex and wipe that copy after use.
 */
#include "server/key_seal.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace vokar::server {

namespace {

// Both labels enter board_key_of() byte for byte; changing either gives different board keys for
// the same branch keys.
constexpr std::string_view kProtocolTag = "zazarozu-v01";
constexpr std::string_view kBoardLabel = "board1";

std::mutex key_mutex;
std::optional<ServerKey> server_key;  // guarded by key_mutex

bool sodium_ready() {
  // sodium_init() gives 0 the first time, 1 when already done and -1 on failure. The static runs
  // it once, even with several threads calling.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string to_base64(const unsigned char* data, std::size_t size) {
  // The macro's length includes the closing zero byte, which the resize below cuts off: 32 bytes
  // need 45 places and give 44 characters.
  std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// `max` bounds the decoded bytes, not the text; more than that fails. Spaces and line ends are
// skipped, so the key file's newline does no harm, but any other stray character makes the whole
// text fail.
std::optional<std::string> from_base64(std::string_view text, std::size_t max) {
  std::string out(max, '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), " \n\r\t",
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

// Gives a copy, so the lock is not held while encrypting.
std::optional<ServerKey> current_key() {
  std::lock_guard lock(key_mutex);
  return server_key;
}

}  // namespace

Expected<ServerKey> load_server_key(const std::filesystem::path& file) {
  if (!sodium_ready()) return unexpected(std::string("The random source is not available."));
  ServerKey key{};
  // O_EXCL makes creation and the test for an existing file one step, so a key already there is
  // not overwritten; EEXIST then leads to reading it below.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) {
    randombytes_buf(key.data(), key.size());
    const std::string text = to_base64(key.data(), key.size()) + "\n";
    // The key is handed out only once it is written whole and synced, as values sealed under a
    // lost key could not be opened again.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
    ::close(fd);
    sodium_memzero(const_cast<char*>(text.data()), text.size());
    if (!written) return unexpected("The key file " + file.string() + " could not be written.");
    return key;
  }
  if (errno != EEXIST) return unexpected("The key file " + file.string() + " cannot be made: " + std::strerror(errno) + ".");
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in && !in.eof()) return unexpected("The key file " + file.string() + " cannot be read.");
  std::string content = text.str();
  // A key takes 44 characters and a newline, well within the 200 looked at. Up to 64 bytes may be
  // decoded, so a key of the wrong length is caught by the size check that follows.
  auto raw = from_base64(content.substr(0, 200), 64);
  sodium_memzero(content.data(), content.size());
  if (!raw || raw->size() != key.size()) {
    return unexpected("The key file " + file.string() + " does not hold a key (Base64 of 32 bytes).");
  }
  std::memcpy(key.data(), raw->data(), key.size());
  sodium_memzero(raw->data(), raw->size());
  return key;
}

void set_server_key(const ServerKey& key) {
  std::lock_guard lock(key_mutex);
  server_key = key;
}

bool has_server_key() { return current_key().has_value(); }

// The sealed bytes are the nonce (24), the ciphertext and its tag (16): a 32-byte key becomes 72
// bytes, or 96 characters of Base64. The same `associated` must be given to unseal().
std::optional<std::string> seal(std::string_view plain, std::string_view associated) {
  auto key = current_key();
  if (!key || !sodium_ready()) return std::nullopt;
  std::string out(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + plain.size() + crypto_aead_xchacha20poly1305_ietf_ABYTES,
                  '\0');
  auto* bytes = reinterpret_cast<unsigned char*>(out.data());
  // A new random nonce for each call, so sealing the same text twice gives different results. It
  // needs no secrecy and travels in front of the ciphertext.
  randombytes_buf(bytes, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      bytes + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &len, reinterpret_cast<const unsigned char*>(plain.data()),
      plain.size(), reinterpret_cast<const unsigned char*>(associated.data()), associated.size(), nullptr, bytes,
      key->data());
  sodium_memzero(key->data(), key->size());
  return to_base64(bytes, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + len);
}

std::optional<std::string> unseal(std::string_view sealed, std::string_view associated) {
  auto key = current_key();
  if (!key || !sodium_ready()) return std::nullopt;
  // At most 4096 decoded bytes are taken, which is 4056 of plain text after the 40 of overhead; a
  // longer value gives nullopt.
  auto raw = from_base64(sealed, 4096);
  constexpr std::size_t kOverhead = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
  // Without this check, the subtraction below would wrap around for a value shorter than nonce and
  // tag.
  if (!raw || raw->size() < kOverhead) return std::nullopt;
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  std::string plain(raw->size() - kOverhead, '\0');
  unsigned long long len = 0;
  const int opened = crypto_aead_xchacha20poly1305_ietf_decrypt(
      reinterpret_cast<unsigned char*>(plain.data()), &len, nullptr, bytes + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
      raw->size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, reinterpret_cast<const unsigned char*>(associated.data()),
      associated.size(), bytes, key->data());
  sodium_memzero(key->data(), key->size());
  // Opening fails when the key, the associated data or any sealed byte differs; the caller cannot
  // tell which.
  if (opened != 0) return std::nullopt;
  plain.resize(len);
  return plain;
}

// Raw bytes, zero bytes included, not text; key_base64() gives the printable form.
std::string random_key() {
  (void)sodium_ready();
  std::string raw(32, '\0');
  randombytes_buf(raw.data(), raw.size());
  return raw;
}

std::string key_base64(std::string_view raw) {
  return to_base64(reinterpret_cast<const unsigned char*>(raw.data()), raw.size());
}

std::string board_key_of(std::string_view branch_key) {
  (void)sodium_ready();
  // HKDF-SHA256 (RFC 5869) for one 32-byte block: PRK = HMAC(salt, IKM),
  // OKM = HMAC(PRK, info || 0x01).
  unsigned char prk[crypto_auth_hmacsha256_BYTES];
  crypto_auth_hmacsha256_state state;
  crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(kProtocolTag.data()), kProtocolTag.size());
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(branch_key.data()), branch_key.size());
  crypto_auth_hmacsha256_final(&state, prk);
  std::string okm(crypto_auth_hmacsha256_BYTES, '\0');
  crypto_auth_hmacsha256_init(&state, prk, sizeof prk);
  crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(kBoardLabel.data()), kBoardLabel.size());
  const unsigned char one = 1;
  crypto_auth_hmacsha256_update(&state, &one, 1);
  crypto_auth_hmacsha256_final(&state, reinterpret_cast<unsigned char*>(okm.data()));
  // The board key can be computed from this intermediate value and the label alone, so it is wiped
  // like a key.
  sodium_memzero(prk, sizeof prk);
  return okm;
}

}  // namespace vokar::server
