// The key-value store files of the web interface: small JSON objects kept as
// files in the data directory ("settings.json" → <data dir>/settings.json),
// read and written whole. Writes replace the file durably
// (platform/durable_file.h) and are serialised within the process.
//
// A store name is 1 to 64 characters of ASCII letters, digits, "-", "_" and
// ".", does not start with "." and ends in ".json", so that the web interface
// can never name the host's own files or folders.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "core/expected.h"
#include "core/json.h"

namespace vokar::platform {

// The failure sentence for an unusable name, or nullopt when it is fine.
std::optional<std::string> invalid_store_name(std::string_view name);

class KeyValueStores {
 public:
  explicit KeyValueStores(std::filesystem::path dir) : dir_(std::move(dir)) {}

  // All entries of a store (an empty object when it has no file yet).
  Expected<core::Json> entries(std::string_view store) const;
  // nullopt when the key is absent.
  Expected<std::optional<core::Json>> get(std::string_view store, std::string_view key) const;
  Status set(std::string_view store, std::string_view key, core::Json value) const;
  // True when the key was there.
  Expected<bool> remove(std::string_view store, std::string_view key) const;
  Status clear(std::string_view store) const;

 private:
  Expected<core::Json> load(std::string_view store) const;
  Status save(std::string_view store, const core::Json& entries) const;
  std::filesystem::path dir_;
};

}  // namespace vokar::platform
