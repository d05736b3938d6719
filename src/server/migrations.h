// The database schema as numbered migrations, built into the program.
//
// migrate() applies those the database lacks, in order, each in a
// transaction of its own, and records each in schema_migrations. Two
// programs starting at once take turns (an advisory lock). A database that
// records a migration this program does not know was set up by a newer
// program: it is refused with a sentence and nothing is changed.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/expected.h"
#include "server/pg.h"

namespace vokar::server {

struct Migration {
  int version;
  std::string_view name;
  std::string_view sql;
};

std::span<const Migration> embedded_migrations();

struct MigrateOutcome {
  int applied = 0;
  int version = 0;
};

Expected<MigrateOutcome> migrate(Connection& db, std::span<const Migration> migrations = embedded_migrations());

}  // namespace vokar::server
