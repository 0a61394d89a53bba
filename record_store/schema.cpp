/*
 * Keeps the database's schema in step with the migrations held here: the applied version is the
 * highest row of record_store_schema, and this program's version is the number of migrations.
 * DatabaseSchemaVersion reads the applied one (0 when the table is not there), SchemaUsable and
 * OpenUsable refuse a connection whose version differs from the program's, and Migrate applies
 * each missing migration in its own transaction, under an advisory lock, together with the row
 * that records it.
 */
#include "record_store/schema.h"

#include <array>
#include <string_view>

namespace fwu::record_store {

namespace {

// The migrations, numbered from 1; a released one is never changed, only followed by the next.
constexpr std::array<std::string_view, 2> kMigrations{
    // 1: the records, a column for each field that is queried, and the whole record as sent.
    R"sql(
CREATE TABLE record_store_schema (
  version integer PRIMARY KEY,
  applied timestamptz NOT NULL DEFAULT now()
);
-- A record's field that is not what it should be (a hand-edited file) is stored as NULL in its column, never a
-- reason to refuse the record: the whole record is in the jsonb all the same.
CREATE FUNCTION record_time(value text) RETURNS timestamptz LANGUAGE plpgsql STABLE AS $$
BEGIN
  RETURN value::timestamptz;
EXCEPTION WHEN others THEN
  RETURN NULL;
END $$;
CREATE FUNCTION record_integer(value text) RETURNS integer LANGUAGE plpgsql IMMUTABLE AS $$
BEGIN
  RETURN value::integer;
EXCEPTION WHEN others THEN
  RETURN NULL;
END $$;
CREATE TABLE records (
  record_id uuid PRIMARY KEY,
  arrival bigint GENERATED ALWAYS AS IDENTITY,
  started timestamptz,
  ended timestamptz,
  station text,
  slot text,
  port text,
  operator text,
  lot text,
  outcome text,
  message text,
  device_status integer,
  controller_version text,
  carried_version text,
  program_version text,
  main_sha256 text,
  second_sha256 text,
  usb_serial text,
  record jsonb NOT NULL,
  received timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX records_started ON records (started, arrival);
CREATE INDEX records_station ON records (station, started, arrival);
CREATE INDEX records_lot ON records (lot, started, arrival);
CREATE INDEX records_outcome ON records (outcome, started, arrival);
CREATE INDEX records_slot ON records (slot, started, arrival);
CREATE INDEX records_usb_serial ON records (usb_serial, started) WHERE usb_serial IS NOT NULL;
CREATE INDEX records_device_status ON records (device_status, started) WHERE device_status IS NOT NULL;
)sql",
    // 2: what every station shows now, kept by the station while it runs, for the line's web page. A row is the
    // station's own: it replaces it as it changes and at least every 5 s (last_heard), and leaves it when it stops.
    R"sql(
CREATE TABLE stations (
  station text PRIMARY KEY,
  host text NOT NULL,
  program_version text NOT NULL,
  carried_version text,
  main_sha256 text,
  second_sha256 text,
  started timestamptz NOT NULL,
  last_heard timestamptz NOT NULL,
  stopped timestamptz  -- NULL while it runs
);
CREATE TABLE station_slots (
  station text NOT NULL REFERENCES stations ON DELETE CASCADE,
  slot text NOT NULL,
  position integer NOT NULL,  -- the slot's line on the station's screen, from 0
  -- idle, waiting, updating, finished, failed, no port, interrupted, stopped
  state text NOT NULL,
  text text NOT NULL,         -- the slot's state in the words of the station's screen
  percent integer,            -- while updating
  seconds_left integer,       -- while updating
  problem text,               -- why its port does not open, while it does not
  last_outcome text,          -- the last unit's: finished, failed, interrupted, ...
  last_message text,          -- and its message ("Finished", "0012 : Errors", ...)
  finished integer NOT NULL DEFAULT 0,
  failed integer NOT NULL DEFAULT 0,
  changed timestamptz NOT NULL,
  PRIMARY KEY (station, slot)
);
)sql",
};

// Any number, the same in every program: migrations of two owners at once take turns.
constexpr char kMigrationLock[] = "SELECT pg_advisory_xact_lock(4163702529)";

int VersionInTable(Connection& connection, std::string& reason) {
  // coalesce gives 0 for a table without rows; the result is -1, with the reason from Run, when
  // the statement fails.
  const Result result = connection.Run("SELECT coalesce(max(version), 0) FROM record_store_schema", {}, reason);
  return result ? std::stoi(PQgetvalue(result.get(), 0, 0)) : -1;
}

}  // namespace

int SchemaVersion() {
  // Adding a migration to kMigrations raises this, and with it the version every station needs.
  return static_cast<int>(kMigrations.size());
}

int DatabaseSchemaVersion(Connection& connection, std::string& reason) {
  // to_regclass yields NULL rather than an error for a table that does not exist, so a database
  // never migrated answers false, sent as the text "f", instead of failing.
  const Result exists = connection.Run("SELECT to_regclass('record_store_schema') IS NOT NULL", {}, reason);
  if (!exists) {
    return -1;
  }
  if (std::string_view(PQgetvalue(exists.get(), 0, 0)) != "t") {
    return 0;
  }
  return VersionInTable(connection, reason);
}

bool SchemaUsable(Connection& connection, std::string& reason) {
  const int version = DatabaseSchemaVersion(connection, reason);
  // A negative version keeps the reason DatabaseSchemaVersion left; 0 covers both a missing table
  // and one without rows. Example: a database at 1 with this program at 2 gives "the database's
  // schema is version 1, this program writes version 2: ...".
  if (version < 0) {
    return false;
  }
  const std::string ours = std::to_string(SchemaVersion());
  if (version == 0) {
    reason = "the database has no records table yet: its owner runs 'fwupdate-cli db migrate --db CONNINFO'";
    return false;
  }
  if (version < SchemaVersion()) {
    reason = "the database's schema is version " + std::to_string(version) + ", this program writes version " + ours +
             ": its owner runs 'fwupdate-cli db migrate --db CONNINFO'";
    return false;
  }
  if (version > SchemaVersion()) {
    reason = "the database's schema is version " + std::to_string(version) + ", newer than this program's " + ours +
             ": install the fwupdate-cli that made it";
    return false;
  }
  return true;
}

bool OpenUsable(Connection& connection, const std::string& conninfo, std::string& reason) {
  // The connection is closed again when its schema does not match, so a caller such as
  // LiveState::Write finds it unhealthy and tries the whole open again later.
  if (!connection.Open(conninfo, reason) || !SchemaUsable(connection, reason)) {
    connection.Close();
    return false;
  }
  return true;
}

bool Migrate(Connection& connection, int& before, int& after, std::string& reason) {
  // before and after are set even on failure: after is the last version committed by this call or
  // another owner, so from before 0 a failure in migration 2 leaves after at 1.
  before = DatabaseSchemaVersion(connection, reason);
  after = before;
  if (before < 0) {
    return false;
  }
  if (before > SchemaVersion()) {
    reason = "the database's schema is version " + std::to_string(before) + ", newer than this program's " +
             std::to_string(SchemaVersion()) + ": nothing changed";
    return false;
  }
  // Each version is its own transaction, so a failure keeps the ones already committed. Example:
  // before 0 with two migrations runs version 1, then 2.
  for (int version = before + 1; version <= SchemaVersion(); ++version) {
    // The transaction-scoped advisory lock is held until the COMMIT or ROLLBACK below, so two
    // owners migrating at once apply each version one after the other.
    if (!connection.Execute("BEGIN", reason) || !connection.Execute(kMigrationLock, reason)) {
      return false;
    }
    // Another owner may have applied it while this one waited for the lock.
    const int now = DatabaseSchemaVersion(connection, reason);
    std::string ignored;
    if (now < 0) {
      connection.Execute("ROLLBACK", ignored);
      return false;
    }
    // Already applied: the rollback frees the lock and after follows what the other owner reached;
    // later versions up to now are skipped the same way.
    if (now >= version) {
      connection.Execute("ROLLBACK", ignored);
      after = now;
      continue;
    }
    // The version row goes in the same Execute and transaction as the migration, so a version is
    // recorded only together with its tables.
    const std::string sql = std::string(kMigrations[static_cast<std::size_t>(version - 1)]) +
                            "\nINSERT INTO record_store_schema (version) VALUES (" + std::to_string(version) + ");";
    if (!connection.Execute(sql, reason)) {
      connection.Execute("ROLLBACK", ignored);
      // The reason names the migration that failed: "migration 2: ...".
      reason.insert(0, "migration " + std::to_string(version) + ": ");
      return false;
    }
    // A failed COMMIT leaves after at the previous version, since nothing of this one was kept.
    if (!connection.Execute("COMMIT", reason)) {
      return false;
    }
    after = version;
  }
  return true;
}

}  // namespace fwu::record_store
