#include "db/schema.h"

namespace db {

desktop::Status init_schema(Connection& connection) {
  return run_batch(connection, kSchemaBatch);
}

desktop::Status count_schema_objects(Connection& connection) {
  auto statement = Statement::prepare(connection, "SELECT count(*) FROM sqlite_master");
  if (!statement) return desktop::fail(statement.error());
  auto row = statement->step();
  if (!row) return desktop::fail(row.error());
  if (!*row) return desktop::fail("SELECT count(*) FROM sqlite_master returned no row");
  return {};
}

}  // namespace db
