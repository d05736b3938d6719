// The server's own key and what it seals: the branches' hub keys are kept
// in the database only sealed under it (XChaCha20-Poly1305, the row's
// purpose and id as associated data, so a sealed value moved to another
// row does not open). The key lives in a file of its own beside the
// server (--key-file), made at the first start, never in the database and
// never logged.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/expected.h"

namespace vokar::server {

using ServerKey = std::array<unsigned char, 32>;

// Reads the key file (Base64 of 32 bytes), or makes it (mode 0600) when
// it does not exist yet. The failure is a sentence.
Expected<ServerKey> load_server_key(const std::filesystem::path& file);

// The key the routes seal with, set once at start (before any request);
// none set: the routes that need it refuse with 503.
void set_server_key(const ServerKey& key);
bool has_server_key();

// Base64 of nonce and ciphertext; nullopt without a key.
std::optional<std::string> seal(std::string_view plain, std::string_view associated);
// The plain bytes; nullopt without a key or when the text does not open.
std::optional<std::string> unseal(std::string_view sealed, std::string_view associated);

// 32 random bytes.
std::string random_key();
// Standard Base64 with padding, as the hub reads keys.
std::string key_base64(std::string_view raw);
// The board root key of a branch key: HKDF-SHA256 with the hub protocol's
// salt and the board label, as the hub derives it.
std::string board_key_of(std::string_view branch_key);

}  // namespace vokar::server
