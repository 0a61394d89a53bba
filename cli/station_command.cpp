/*
 * Runs the production station and reads back its records. RunStationCommand checks the slots,
 * images, database option, trace folder and records file, then builds a Station that starts one
 * thread per slot, each running that slot's SlotCycle. The cycle reaches everything else through
 * the seams Station hands it: locating and probing the port, running an update as a PortJob, and
 * appending the one-line JSON record to the records file, which also tells the database link when
 * one is set. The screen reads each slot's status and running job through Views, under that slot's
 * mutex. RunRecordsCommand filters record files, or the database, into a report.
 */
#include "cli/station_command.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "cli/commands.h"
#include "cli/db_command.h"
#include "cli/image_set.h"
#include "cli/line_model.h"
#include "cli/live_rows.h"
#include "cli/platform.h"
#include "cli/port_job.h"
#include "cli/progress_line.h"
#include "cli/station_screen.h"
#include "cli/stop_signals.h"
#include "cli/summary.h"
#include "network_port/network_url.h"
#include "port_names/open_port.h"
#include "record_store/record_id.h"
#include "station/probe.h"
#include "station/record_time.h"
#include "station/records_file.h"
#include "station/records_query.h"
#include "station/slot_cycle.h"

namespace fwu::cli {

namespace {

void Print(std::FILE* out, const std::string& text) {
  static_cast<void>(std::fputs(text.c_str(), out));
}

// Letters, digits, "-", "_" and "." of a name, the rest as "_", for a file name.
std::string FileNamePart(const std::string& text) {
  std::string name = text;
  std::ranges::replace_if(
      name, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '-' && c != '.'; }, '_');
  // An empty name falls back to "station".
  return name.empty() ? std::string("station") : name;
}

// What every record of the run shares: who, where, with what.
struct Shift {
  std::string station;
  // An empty operator or lot is written to the record as null.
  std::string operatorName;
  std::string lot;
  // Empty: Update writes no trace file and the record's "trace" is null.
  std::string traceDir;
};

// The adapter behind a port, as the port list knows it; empty parts where it does not (a pseudo-terminal).
PortInfo AdapterOf(const std::string& device) {
  // Lists the ports afresh on each call, not through SharedPortList; Record calls it once per
  // unit, with the device the update used.
  for (PortInfo& port : ListPorts()) {
    if (port.name == device) {
      return port;
    }
  }
  // No port by that name: every field stays empty, and Record writes each of them as null.
  return {};
}

// An empty text becomes JSON null, not an empty string.
nlohmann::ordered_json TextOrNull(const std::string& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// One port list for every usb: slot, taken at most once a second: going through the system's ports is the
// costliest thing a waiting slot does, and eight slots each doing it four times a second would cost about 1 % of
// a core.
class SharedPortList {
 public:
  std::vector<PortInfo> Get() {
    // The lock is held across ListPorts, so slots asking at once wait for one listing instead of
    // each making their own.
    const std::lock_guard lock(mutex_);
    const auto now = std::chrono::steady_clock::now();
    // The first call lists; after that a list is reused until it is a second old: taken at 10.0 s,
    // a call at 10.6 s gets the same list, one at 11.0 s lists again.
    if (!taken_ || now - takenAt_ >= kRefresh) {
      ports_ = ListPorts();
      takenAt_ = now;
      taken_ = true;
    }
    return ports_;
  }

 private:
  static constexpr std::chrono::seconds kRefresh{1};
  std::mutex mutex_;
  std::vector<PortInfo> ports_;
  std::chrono::steady_clock::time_point takenAt_;
  bool taken_ = false;
};

// One slot of the station: its cycle, its own port and clock for the tries, and the update under way.
struct StationSlot {
  port_names::PortName slot;
  std::unique_ptr<SerialPort> probePort;  // a serial or a network port, as the slot names it
  std::unique_ptr<Clock> clock = NewClock();
  std::unique_ptr<station::SlotCycle> cycle;
  // Guards job and lastFailure, which the slot's thread writes while the screen and
  // ExitStatusAtEnd read them.
  std::mutex mutex;
  std::shared_ptr<PortJob> job;  // while an update runs
  // kExitFinished means no failure yet. Update sets it to the exit status of each unit that does
  // not finish, and a later finished unit leaves it as it was.
  int lastFailure = kExitFinished;
};

class Station {
 public:
  // shift_ and models_ are declared before screen_ and so are already set when it is built; its
  // views callback reads slots_ through this.
  Station(const StationOptions& options, const std::vector<port_names::PortName>& slots, Shift shift,
          const ImageSet& images, station::RecordsFile& records, std::FILE* out)
      : shift_(std::move(shift)),
        images_(images),
        models_(images.Images(), images.CarriedVersion().size()),
        records_(records),
        screen_(out, IsTerminal(out), shift_.station, models_, [this] { return Views(); }) {
    for (const port_names::PortName& slot : slots) {
      slots_.push_back(std::make_unique<StationSlot>());
      slots_.back()->slot = slot;
      slots_.back()->probePort = port_names::NewPort(slot.text);
    }
    station::CycleLimits limits;
    limits.maxFailuresInRow = options.maxFailures;
    for (auto& slot : slots_) {
      // Only serverStays differs between slots; it is set for each slot before that slot's cycle
      // is made.
      limits.serverStays = network_port::IsNetworkPortName(slot->slot.text);
      // The seams hold references to the StationSlot; it lives behind a unique_ptr, so its address
      // does not change with slots_.
      slot->cycle = std::make_unique<station::SlotCycle>(Seams(*slot), *slot->clock, StopFlag(), limits);
    }
  }

  // Runs every slot until the operator stops the station or every slot has stopped; the exit status.
  int Run() {
    screen_.Start();
    std::vector<std::thread> threads;
    for (auto& slot : slots_) {
      // The thread captures a reference to the element of slots_, which is not changed while the
      // threads run.
      threads.emplace_back([&slot] { slot->cycle->Run(); });
    }
    for (auto& thread : threads) {
      thread.join();
    }
    // Reached only after every cycle's Run has returned.
    screen_.Stop();
    return ExitStatusAtEnd();
  }

  [[nodiscard]] StationTotals Totals() const { return screen_.Totals(); }

  // Every record also goes to the database, sent from the records file, and the station's live state is kept
  // there; the screen tells what waits.
  void SendTo(const std::string& conninfo, const std::string& recordsPath) {
    // Called before Run in RunStationCommand, so the slot threads, which read database_ in the
    // record seam without a lock, find it already set.
    database_ = StartDatabaseLink(
        conninfo, recordsPath, [this](const std::string& note) { screen_.Note(note); },
        [this, station = StationRowOf(shift_.station, images_)] { return LiveRowsOf(station, Views(), models_); });
    screen_.SetNote([this] { return database_->Note(); });
  }

 private:
  station::SlotSeams Seams(StationSlot& slot) {
    station::SlotSeams seams;
    seams.locate = [this, &slot] {
      // Only a slot named by a USB serial needs the port list; any other passes an empty one and
      // never takes the shared list's lock.
      return port_names::Locate(slot.slot, slot.slot.usbSerial.empty() ? std::vector<PortInfo>() : portList_.Get());
    };
    // Probe and hold use the slot's own port object and clock, so no two slots share one.
    seams.probe = [&slot](const std::string& device, bool hold) {
      return station::ProbeController(*slot.probePort, *slot.clock, device, hold);
    };
    seams.hold = [&slot](const std::string& device) { station::HoldPort(*slot.probePort, device); };
    seams.update = [this, &slot](const std::string& device) { return Update(slot, device); };
    seams.record = [this](const std::string& record, std::string& error) {
      // The database is told only of a record that Append reports written.
      const bool written = records_.Append(record, error);
      if (written && database_) {
        database_->RecordWritten();
      }
      return written;
    };
    // Each status change goes to the screen, which prints a line for it only when the output is no
    // terminal.
    seams.changed = [this, &slot](const station::SlotStatus& status) { screen_.Event(slot.slot.text, status); };
    return seams;
  }

  // The whole update of one unit, as `update` runs it on one port, and its record.
  station::UnitResult Update(StationSlot& slot, const std::string& device) {
    const auto started = std::chrono::system_clock::now();
    std::string tracePath;
    std::unique_ptr<trace::TraceSink> trace;
    if (!shift_.traceDir.empty()) {
      // Slot and time pass through FileNamePart, so a slot such as "usb:A1" appears as "usb_A1" in
      // the name.
      tracePath = (std::filesystem::path(shift_.traceDir) /
                   (FileNamePart(slot.slot.text) + "-" + FileNamePart(station::IsoTime(started)) + ".txt"))
                      .string();
      std::string error;
      trace = trace::OpenTrace(tracePath, &error);
      if (!trace) {
        // Without a trace the update still runs; the record's "trace" carries why instead of a
        // path.
        tracePath = "not written: " + error;
      }
    }
    // The job shares the stop flag, so Ctrl-C reaches the update under way.
    auto job = std::make_shared<PortJob>(device, Task::Update, images_.Images(), StopFlag(), std::move(trace));
    {
      const std::lock_guard lock(slot.mutex);
      // Published under the slot's mutex so Views can read the job's progress from the screen's
      // thread.
      slot.job = job;
    }
    job->Start();
    // Blocks this slot's thread until the update ends; the other slots go on in their own threads.
    job->Join();
    if (std::string error; !job->FinishTrace(&error)) {
      // A trace that cannot be finished replaces the path with its error, even when the file was
      // opened.
      tracePath = "not written: " + error;
    }
    PortReport report = job->Report();
    report.images = images_.Sources();
    {
      const std::lock_guard lock(slot.mutex);
      // Dropped before the record is made, so the screen stops showing a bar for it.
      slot.job.reset();
      if (report.verdict.outcome != Outcome::Finished) {
        slot.lastFailure = ExitStatus(report.verdict.outcome);
      }
    }

    station::UnitResult unit;
    unit.finished = report.verdict.outcome == Outcome::Finished;
    unit.interrupted = report.verdict.outcome == Outcome::Interrupted;
    unit.outcome = OutcomeName(report.verdict.outcome);
    unit.untouched = report.verdict.outcome == Outcome::OpenFailed || report.verdict.outcome == Outcome::NoBootLoader;
    unit.message = Printable(report.verdict.message);
    if (!report.verdict.reason.empty()) {
      unit.message += ": " + Printable(report.verdict.reason);
    }
    // One line: a record is whole or, cut by a crash, a line that readers leave out.
    unit.record =
        Record(slot, report, tracePath).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return unit;
  }

  // The unit's record: the slot, the adapter and the shift, then the port's record as `update --json` writes it.
  nlohmann::ordered_json Record(const StationSlot& slot, const PortReport& report, const std::string& tracePath) const {
    // The adapter is looked up by the port the update used, not by the slot's name.
    const PortInfo adapter = AdapterOf(report.port);
    nlohmann::ordered_json record{
        {"record_id", record_store::NewRecordId()},
        {"slot", slot.slot.text},
        {"port", report.port},
        {"usb_id", TextOrNull(adapter.usbId)},
        {"usb_serial", TextOrNull(adapter.serial)},
        {"usb_location", TextOrNull(adapter.location)},
        {"station", shift_.station},
        {"operator", TextOrNull(shift_.operatorName)},
        {"lot", TextOrNull(shift_.lot)},
    };
    const nlohmann::ordered_json port = PortRecord(report);
    // A key the port's record shares, such as "port", takes that value but keeps its place among
    // the first keys.
    for (const auto& [key, value] : port.items()) {
      record[key] = value;
    }
    // Last, and null when no trace folder was given.
    record["trace"] = TextOrNull(tracePath);
    return record;
  }

  std::vector<SlotView> Views() const {
    std::vector<SlotView> views;
    for (const auto& slot : slots_) {
      SlotView view{slot->slot.text, slot->cycle->Status(), std::nullopt};
      const std::lock_guard lock(slot->mutex);
      // Progress only while an update runs; otherwise it stays nullopt.
      if (slot->job) {
        view.progress = slot->job->Progress();
      }
      views.push_back(std::move(view));
    }
    return views;
  }

  int ExitStatusAtEnd() const {
    // Stopped by the operator: the stop's status, whatever the slots did.
    if (StopFlag().load()) {
      return StopStatus();
    }
    // Every slot stopped by itself: a record that could not be written, or failures in a row.
    for (const auto& slot : slots_) {
      // A record that could not be written outranks any unit's failure.
      if (slot->cycle->Status().message.starts_with(station::kRecordNotWritten)) {
        return kExitInternal;
      }
    }
    // Otherwise the last slot, in slot order, holding a failure gives its status: slots whose
    // lastFailure are finished, A, B give B; with no failure anywhere, kExitInternal.
    int status = kExitInternal;
    for (const auto& slot : slots_) {
      const std::lock_guard lock(slot->mutex);
      status = slot->lastFailure != kExitFinished ? slot->lastFailure : status;
    }
    return status;
  }

  Shift shift_;
  // The ImageSet and RecordsFile are locals of RunStationCommand, made before the Station, and
  // must outlive it.
  const ImageSet& images_;
  LineModels models_;
  station::RecordsFile& records_;
  SharedPortList portList_;
  std::vector<std::unique_ptr<StationSlot>> slots_;
  // Destroyed before slots_; its destructor stops the redraw thread that reads slots_ through
  // Views.
  StationScreen screen_;
  std::unique_ptr<DatabaseLink> database_;  // last: it stops sending before the screen goes
};

}  // namespace

int RunStationCommand(const StationOptions& options) {
  const auto slots = CheckPorts(options.slots);
  ImageSet images;
  // Images load only when the slots check out; any of these failures is a usage error.
  if (!slots || !images.Load(options.images) || (!options.db.empty() && !DatabaseOptionTaken(options.db))) {
    return kExitUsage;
  }
  // The name falls back to the host's name and, if that is empty too, to "station".
  Shift shift{options.station.empty() ? HostName() : options.station, options.operatorName, options.lot,
              options.traceDir};
  if (shift.station.empty()) {
    shift.station = "station";
  }
  if (!options.traceDir.empty()) {
    std::error_code error;
    std::filesystem::create_directories(options.traceDir, error);
    if (error) {
      Print(stderr, "fwupdate-cli: cannot make the trace folder " + options.traceDir + ": " + error.message() + "\n");
      return kExitInternal;
    }
  }
  const std::string recordsPath =
      options.records.empty() ? FileNamePart(shift.station) + "-records.jsonl" : options.records;
  station::RecordsFile records;
  // Opened before the station starts, so a station that cannot record updates no unit.
  if (std::string error; !records.Open(recordsPath, error)) {
    Print(stderr, "fwupdate-cli: cannot write the records file " + error + "\n");
    return kExitInternal;
  }

  PrepareProcess();
  InstallStopHandlers();
  FinishBeforeEnding();
  std::FILE* out = stdout;
  Print(out, "station " + Printable(shift.station) + ": records to " + Printable(recordsPath) +
                 (options.db.empty() ? "" : " and the database") + "; " + std::to_string(slots->size()) +
                 (slots->size() == 1 ? " slot" : " slots") + "; Ctrl-C stops\n");
  static_cast<void>(std::fflush(out));
  Station station(options, *slots, std::move(shift), images, records, out);
  if (!options.db.empty()) {
    station.SendTo(options.db, recordsPath);
  }
  const int status = station.Run();
  const StationTotals totals = station.Totals();
  const std::string cause = StopCause().empty() ? std::string() : " by " + StopCause();
  const std::string unrecorded =
      totals.notRecorded == 0 ? std::string() : " (" + std::to_string(totals.notRecorded) + " not in the records)";
  Print(out, "station stopped" + cause + ": " + station::UnitsText(totals.finished + totals.failed) + ", " +
                 std::to_string(totals.finished) + " finished, " + std::to_string(totals.failed) + " failed" +
                 unrecorded + ", in " + ClockText(totals.seconds) + "\n");
  static_cast<void>(std::fflush(out));
  RunEnded(status);
  return status;
}

int RunRecordsCommand(const RecordsOptions& options) {
  station::RecordFilter filter;
  // A filter that cannot be made is a usage error before any record is read.
  if (const std::string problem =
          station::MakeFilter(options.since, options.until, options.outcome, options.slot, options.lot, filter);
      !problem.empty()) {
    Print(stderr, "fwupdate-cli: " + problem + "\n");
    return kExitUsage;
  }
  if (!options.db.empty()) {
    return RunRecordsFromDatabase(options, filter);
  }
  if (options.files.empty()) {
    Print(stderr, "fwupdate-cli: records: name the records file(s), or --db CONNINFO\n");
    return kExitUsage;
  }
  const station::RecordsFormat format = station::RecordsFormatNamed(options.format);
  station::RecordsReport report(format);
  const station::RecordSink sink{
      [&](nlohmann::ordered_json&& record) {
        // Each record is checked as it streams in; only matching ones reach the report.
        if (station::Matches(record, filter)) {
          report.Add(record);
        }
      },
      [](std::string&& warning) { Print(stderr, "fwupdate-cli: warning: " + warning + "\n"); }};
  for (const std::string& file : options.files) {
    // The first file that cannot be read ends the command before any of the report is written.
    if (std::string error; !station::StreamRecordsFile(file, sink, error)) {
      Print(stderr, "fwupdate-cli: cannot read " + error + "\n");
      return kExitUsage;
    }
  }
  report.Write([](std::string_view piece) { static_cast<void>(std::fwrite(piece.data(), 1, piece.size(), stdout)); });
  // After a summary or table report the summary goes to stdout, a blank line after the table; for
  // any other format it goes to stderr, leaving stdout to the report body.
  if (format == station::RecordsFormat::Summary) {
    Print(stdout, report.Summary());
  } else if (format == station::RecordsFormat::Table) {
    Print(stdout, "\n" + report.Summary());
  } else {
    Print(stderr, report.Summary());
  }
  return kExitFinished;
}

}  // namespace fwu::cli
