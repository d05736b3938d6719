/*
 * Keeps small JSON stores as whole files, with no copy held in memory between calls. A change
 * loads the file, alters the parsed object and writes it all back under one lock. The public
 * methods take that lock; load and save rely on the caller holding it.
 */
#include "platform/kv_store.h"

#include "platform/durable_file.h"
#include "platform/file_text.h"

#include <mutex>
#include <system_error>

namespace vokar::platform {
namespace {

// Shared by all KeyValueStores objects in the process, so two objects on one folder cannot lose
// each other's changes. It is not recursive: a method holding it must not call another that locks.
std::mutex g_stores_mutex;

bool allowed(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.';
}

}  // namespace

std::optional<std::string> invalid_store_name(std::string_view name) {
  // The size test comes before substr, which would throw if size() - 5 wrapped round. "a.json"
  // passes with 6 characters; ".json" does not.
  bool ok = !name.empty() && name.size() <= 64 && name.front() != '.' && name.size() > 5 &&
            name.substr(name.size() - 5) == ".json";
  for (char c : name) ok = ok && allowed(c);
  if (ok) return std::nullopt;
  return "The settings store name \"" + std::string(name) +
         "\" is not allowed: use letters, digits, \"-\", \"_\" and \".\", ending in \".json\".";
}

Expected<core::Json> KeyValueStores::load(std::string_view store) const {
  if (auto bad = invalid_store_name(store)) return unexpected(*bad);
  auto file = dir_ / std::string(store);
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return core::Json::object();
  auto text = read_file_text(file);
  if (!text) return unexpected("The settings store " + std::string(store) + " could not be read.");
  auto parsed = core::parse_json(*text);
  if (!parsed || !parsed->is_object())
    return unexpected("The settings store " + std::string(store) + " is damaged.");
  return std::move(*parsed);
}

// Does not check the name itself, so callers must have passed it through load first.
Status KeyValueStores::save(std::string_view store, const core::Json& entries) const {
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (!replace_file_durably(dir_ / std::string(store), core::write_json(entries)))
    return unexpected("The settings store " + std::string(store) + " could not be written.");
  return {};
}

Expected<core::Json> KeyValueStores::entries(std::string_view store) const {
  std::lock_guard lock(g_stores_mutex);
  return load(store);
}

Expected<std::optional<core::Json>> KeyValueStores::get(std::string_view store, std::string_view key) const {
  std::lock_guard lock(g_stores_mutex);
  auto all = load(store);
  if (!all) return unexpected(all.error());
  auto it = all->find(key);
  // An absent key gives an empty optional, whereas a stored JSON null comes back as a value.
  if (it == all->end()) return std::optional<core::Json>();
  return std::optional<core::Json>(*it);
}

Status KeyValueStores::set(std::string_view store, std::string_view key, core::Json value) const {
  std::lock_guard lock(g_stores_mutex);
  auto all = load(store);
  // A damaged store stops here, so its file is not overwritten.
  if (!all) return unexpected(all.error());
  (*all)[std::string(key)] = std::move(value);
  return save(store, *all);
}

Expected<bool> KeyValueStores::remove(std::string_view store, std::string_view key) const {
  std::lock_guard lock(g_stores_mutex);
  auto all = load(store);
  if (!all) return unexpected(all.error());
  bool had = all->erase(std::string(key)) > 0;
  if (!had) return false;
  if (auto saved = save(store, *all); !saved) return unexpected(saved.error());
  return true;
}

Status KeyValueStores::clear(std::string_view store) const {
  std::lock_guard lock(g_stores_mutex);
  // Checked here because clear skips load, which also lets it delete a damaged store. A missing
  // file counts as success.
  if (auto bad = invalid_store_name(store)) return unexpected(*bad);
  std::error_code ec;
  std::filesystem::remove(dir_ / std::string(store), ec);
  if (ec) return unexpected("The settings store " + std::string(store) + " could not be cleared.");
  return {};
}

}  // namespace vokar::platform
