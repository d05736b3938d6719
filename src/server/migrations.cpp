/*
 * Brings a PostgreSQL schema up to date by running the SQL of each numbered migration that
 * schema_migrations does not list. migrate() takes the lock, makes sure the table exists, compares
 * its highest version with the last one in the given list, then works through that list one
 * transaction at a time. The list must be in ascending order of version, because its last entry is
 * taken as the highest known.
 */
#include "server/migrations.h"

#include "server/migrations_embedded.h"

#include <algorithm>
#include <set>

namespace vokar::server {

namespace {

constexpr const char* kLock = "SELECT pg_advisory_lock(7152630001)";
constexpr const char* kUnlock = "SELECT pg_advisory_unlock(7152630001)";

}  // namespace

std::span<const Migration> embedded_migrations() { return kEmbeddedMigrations; }

Expected<MigrateOutcome> migrate(Connection& db, std::span<const Migration> migrations) {
  auto fail = [](const DbError& e) { return unexpected("The database refused the schema update: " + e.message); };
  if (auto r = db.simple(kLock); !r) return fail(r.error());
  // Releases the lock on every return from migrate(). The advisory lock belongs to the session, so
  // neither COMMIT nor ROLLBACK lets go of it.
  struct Unlock {
    Connection& db;
    ~Unlock() { (void)db.simple(kUnlock); }
  } unlock{db};
  if (auto r = db.simple(
          "CREATE TABLE IF NOT EXISTS schema_migrations (version integer PRIMARY KEY, name text NOT NULL, "
          "applied_at timestamptz NOT NULL DEFAULT now())");
      !r) {
    return fail(r.error());
  }
  auto rows = db.run("SELECT coalesce(max(version), 0) FROM schema_migrations");
  if (!rows) return fail(rows.error());
  MigrateOutcome out;
  out.version = static_cast<int>(rows->integer(0, 0));
  int known = migrations.empty() ? 0 : migrations.back().version;
  if (out.version > known) {
    return unexpected("The database is at schema version " + std::to_string(out.version) +
                      ", newer than this vokarstand-server knows (version " + std::to_string(known) +
                      "): run the newer vokarstand-server that set it up, or restore a backup made for this one.");
  }
  // Every migration not yet recorded is applied, in the order of the
  // numbers: one numbered below the highest applied (a range left free
  // for work merged later) still goes in.
  auto done = db.run("SELECT version FROM schema_migrations");
  if (!done) return fail(done.error());
  std::set<long long> applied_versions;
  for (int i = 0; i < done->size(); ++i) applied_versions.insert(done->integer(i, 0));
  for (const auto& m : migrations) {
    if (applied_versions.contains(m.version)) continue;
    // The SQL and its row in schema_migrations share one transaction, so a failure records
    // nothing; migrations committed earlier in this run stay, and the next run skips them.
    if (auto r = db.simple("BEGIN"); !r) return fail(r.error());
    auto applied = db.simple(m.sql);
    if (!applied) {
      (void)db.simple("ROLLBACK");
      return unexpected("The schema update " + std::string(m.name) + " failed: " + applied.error().message);
    }
    auto recorded = db.run("INSERT INTO schema_migrations (version, name) VALUES ($1, $2)",
                           {std::to_string(m.version), std::string(m.name)});
    if (!recorded) {
      (void)db.simple("ROLLBACK");
      return fail(recorded.error());
    }
    if (auto r = db.simple("COMMIT"); !r) return fail(r.error());
    // A gap filled late does not lower the reported version: with 7 recorded and 5 applied now,
    // max(7, 5) stays 7.
    out.version = std::max(out.version, m.version);
    ++out.applied;
  }
  return out;
}

}  // namespace vokar::server
