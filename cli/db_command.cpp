/*
 * Implements the record-store commands and the station's link to the database. Each command first
 * vets the CONNINFO with DatabaseOptionTaken and exits 2 on a fault. It then connects through
 * Connect, which checks that the schema fits for every command except migrate; a failure is
 * printed as "fwupdate-cli: the database: REASON" and exits 1. `db import` reads each file in
 * batches of kImportBatch lines and inserts each batch. SenderLink joins a sender of the records
 * file with the live-state keeper, both reporting changes through one note callback.
 */
#include "cli/db_command.h"

#include <cstdio>

#include "cli/outcome.h"
#include "dashboard/database_records.h"
#include "record_store/connection.h"
#include "record_store/conninfo.h"
#include "record_store/insert.h"
#include "record_store/live_state.h"
#include "record_store/query.h"
#include "record_store/schema.h"
#include "record_store/sender.h"
#include "record_store/spool.h"

namespace fwu::cli {

namespace {

namespace store = fwu::record_store;

// Lines of a file per statement in `db import`.
constexpr std::size_t kImportBatch = 1000;

void Print(std::FILE* out, const std::string& text) {
  static_cast<void>(std::fputs(text.c_str(), out));
}

// Always returns false, so callers can write `return Fail(...)` where a bool is due, or
// `fault.empty() || Fail(fault)`.
bool Fail(const std::string& text) {
  Print(stderr, "fwupdate-cli: " + text + "\n");
  return false;
}

// Connects, with the reason on standard error when it cannot; the schema's fit is checked when asked.
bool Connect(store::Connection& connection, const std::string& conninfo, bool checkSchema) {
  std::string reason;
  // Migrate connects without the schema check, because it is the step that creates or upgrades the
  // schema; import, records and update need a schema that fits.
  if (!(checkSchema ? store::OpenUsable(connection, conninfo, reason) : connection.Open(conninfo, reason))) {
    return Fail("the database: " + reason);
  }
  return true;
}

// How the live state's trouble reads on the station's note line.
std::string LiveStateText(const std::string& problem) {
  // An empty problem means the live state is being kept again, so the note says it recovered
  // rather than staying silent.
  return problem.empty() ? "the station's live state is kept again"
                         : "the station's live state is not kept: " + problem;
}

class SenderLink : public DatabaseLink {
 public:
  SenderLink(const std::string& conninfo, const std::string& recordsPath,
             const std::function<void(const std::string& note)>& changed, std::function<store::LiveRows()> liveRows)
      : sender_(conninfo, recordsPath,
                [changed](const store::SenderStatus& status) {
                  // An empty reason is reported as every record sent; any other status is worded
                  // by StatusText.
                  changed(status.reason.empty() ? "the database: every record sent" : store::StatusText(status));
                }),
        live_(conninfo, std::move(liveRows),
              [changed](const std::string& problem) { changed("the database: " + LiveStateText(problem)); }) {
    // Started only once both members are built, so neither runs while the other is still missing.
    sender_.Start();
    live_.Start();
  }
  SenderLink(const SenderLink&) = delete;
  SenderLink& operator=(const SenderLink&) = delete;
  // The station's last state goes before the sender stops.
  ~SenderLink() override { live_.Stop(); }

  void RecordWritten() override { sender_.Wake(); }
  // Falls back to a count such as "the database: 12 records sent" when StatusText has nothing to
  // say. A live-state problem is joined after "; ".
  [[nodiscard]] std::string Note() const override {
    const store::SenderStatus status = sender_.Status();
    std::string text = store::StatusText(status);
    if (text.empty()) {
      text = "the database: " + std::to_string(status.sent) + " records sent";
    }
    const std::string problem = live_.Problem();
    return problem.empty() ? text : text + "; " + LiveStateText(problem);
  }

 private:
  store::Sender sender_;
  store::LiveState live_;
};

}  // namespace

bool DatabaseOptionTaken(const std::string& conninfo) {
  const std::string fault = store::ConnInfoFault(conninfo);
  // True with no output when there is no fault; otherwise prints the fault and yields false.
  return fault.empty() || Fail(fault);
}

std::unique_ptr<DatabaseLink> StartDatabaseLink(const std::string& conninfo, const std::string& recordsPath,
                                                const std::function<void(const std::string& note)>& changed,
                                                std::function<record_store::LiveRows()> liveRows) {
  return std::make_unique<SenderLink>(conninfo, recordsPath, changed, std::move(liveRows));
}

int RunDbMigrate(const std::string& conninfo) {
  store::Connection connection;
  if (!DatabaseOptionTaken(conninfo)) {
    return kExitUsage;
  }
  if (!Connect(connection, conninfo, false)) {
    return kExitInternal;
  }
  int before = 0;
  int after = 0;
  std::string reason;
  if (!store::Migrate(connection, before, after, reason)) {
    Fail("the database: " + reason);
    return kExitInternal;
  }
  // Equal versions, e.g. 3 and 3, print "nothing to do"; 2 then 3 prints "version 2 -> 3".
  Print(stdout, before == after ? "the database's schema is version " + std::to_string(after) + ": nothing to do\n"
                                : "the database's schema: version " + std::to_string(before) + " -> " +
                                      std::to_string(after) + "\n");
  return kExitFinished;
}

int RunDbImport(const std::string& conninfo, const std::vector<std::string>& files) {
  store::Connection connection;
  if (!DatabaseOptionTaken(conninfo)) {
    return kExitUsage;
  }
  if (!Connect(connection, conninfo, true)) {
    return kExitInternal;
  }
  for (const std::string& file : files) {
    // The byte offset where the next batch starts; each batch's end becomes the next offset.
    std::uint64_t offset = 0;
    std::size_t records = 0;
    std::size_t others = 0;
    std::int64_t stored = 0;
    for (;;) {
      store::SpoolBatch batch;
      std::string reason;
      // A read failure stops the whole import with exit 2, leaving the remaining files unread.
      if (!store::ReadSpool(file, offset, kImportBatch, batch, reason)) {
        Fail("cannot read " + reason);
        return kExitUsage;
      }
      // A batch whose end equals the offset read nothing more, so the file is done.
      if (batch.end == offset) {
        break;
      }
      // A batch holding only non-record lines skips the database and adds 0.
      const std::int64_t added = batch.recordCount == 0 ? 0 : store::InsertRecords(connection, batch.records, reason);
      // A negative count means the insert failed. The rest of this file and every later file are
      // left unimported, and the command exits 1.
      if (added < 0) {
        std::string text = "the database: " + file;
        text += ": " + reason;
        text += " (" + std::to_string(stored) + " records stored before; importing again is safe)";
        Fail(text);
        return kExitInternal;
      }
      // `added` counts only rows new to the database, so re-importing a file already loaded
      // reports 0 new.
      stored += added;
      records += batch.recordCount;
      // Lines read minus records found: a batch of 1000 lines with 998 records adds 2.
      others += batch.lines - batch.recordCount;
      offset = batch.end;
    }
    Print(stdout, file + ": " + std::to_string(records) + " records, " + std::to_string(stored) + " new" +
                      (others == 0 ? std::string()
                                   : ", " + std::to_string(others) +
                                         (others == 1 ? " line that is no record" : " lines that are no record")) +
                      "\n");
  }
  return kExitFinished;
}

int RunRecordsFromDatabase(const RecordsOptions& options, const station::RecordFilter& filter) {
  if (!DatabaseOptionTaken(options.db)) {
    return kExitUsage;
  }
  store::Connection connection;
  if (!Connect(connection, options.db, true)) {
    return kExitInternal;
  }
  const station::RecordsFormat format = station::RecordsFormatNamed(options.format);
  store::QueryFailure failure;
  station::RecordsTally tally;
  if (!dashboard::WriteRecords(
          connection, dashboard::QueryOf(filter, options.station), format,
          [](std::string_view text) { static_cast<void>(std::fwrite(text.data(), 1, text.size(), stdout)); }, tally,
          failure)) {
    Fail("the database: " + failure.reason);
    // A refused query (a filter the database cannot read) is a command-line fault, exit 2; any
    // other failure exits 1.
    return failure.refused ? kExitUsage : kExitInternal;
  }
  const std::string summary = station::SummaryText(tally);
  // With csv or json the summary goes to standard error, so standard output holds only the data. A
  // table gets a blank line before its summary.
  Print(options.format == "csv" || options.format == "json" ? stderr : stdout,
        (options.format == "table" ? "\n" : "") + summary);
  return kExitFinished;
}

bool StoreUpdateRecords(const std::string& conninfo, const std::vector<std::string>& records) {
  store::Connection connection;
  if (!Connect(connection, conninfo, true)) {
    return false;
  }
  std::string array;
  for (const std::string& record : records) {
    // Joins the already-serialized records into one JSON array: records A and B give "[A,B" before
    // the closing "]" is added below.
    array += (array.empty() ? "[" : ",") + record;
  }
  std::string reason;
  if (store::InsertRecords(connection, array + "]", reason) < 0) {
    return Fail("the database: " + reason);
  }
  return true;
}

}  // namespace fwu::cli
