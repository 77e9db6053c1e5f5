/*
 * Runs the schema batch on a connection, and proves a connection can read its file by stepping one
 * count over the schema table.
 */
#include "db/schema.h"

namespace db {

base::Status init_schema(Connection& connection) {
  return run_batch(connection, kSchemaBatch);
}

base::Status count_schema_objects(Connection& connection) {
  auto statement = Statement::prepare(connection, "SELECT count(*) FROM sqlite_master");
  if (!statement) return base::fail(statement.error());
  auto row = statement->step();
  if (!row) return base::fail(row.error());
  // A count always yields one row, so a step that returns none is treated as an unreadable file.
  if (!*row) return base::fail("SELECT count(*) FROM sqlite_master returned no row");
  return {};
}

}  // namespace db
