#include "record_store/live_state.h"

#include <nlohmann/json.hpp>

#include "record_store/connection.h"
#include "record_store/schema.h"
#include "record_store/sender.h"

namespace fwu::record_store {

namespace {

// How often the station's rows are looked at: a slot's change is in the database within about half a second.
constexpr auto kLook = std::chrono::milliseconds(250);
// Rows that stay the same are written again after this long, so that last_heard, with a look's delay and the
// write's own time, moves at least every 5 s and tells the page the station is alive.
constexpr auto kHeartbeat = std::chrono::milliseconds(4500);
// How long a stopping station waits for the last write before it gives the statement up.
constexpr auto kStopGrace = std::chrono::seconds(3);

// The times are the server's, the one clock every station and the page share; started is the station's own
// moment of start, sent as seconds since 1970.
constexpr char kUpsertStation[] = R"sql(
INSERT INTO stations (station, host, program_version, carried_version, main_sha256, second_sha256, started,
                      last_heard, stopped)
VALUES ($1, $2, $3, NULLIF($4, ''), NULLIF($5, ''), NULLIF($6, ''), to_timestamp($7::double precision), now(),
        CASE WHEN $8::boolean THEN now() END)
ON CONFLICT (station) DO UPDATE SET
  host = EXCLUDED.host, program_version = EXCLUDED.program_version, carried_version = EXCLUDED.carried_version,
  main_sha256 = EXCLUDED.main_sha256, second_sha256 = EXCLUDED.second_sha256, started = EXCLUDED.started,
  last_heard = EXCLUDED.last_heard, stopped = EXCLUDED.stopped
)sql";

// A slot's row is rewritten, and its `changed` moved, only when something in it differs.
constexpr char kUpsertSlots[] = R"sql(
INSERT INTO station_slots AS s (station, slot, position, state, text, percent, seconds_left, problem,
                                last_outcome, last_message, finished, failed, changed)
SELECT $1, r.slot, r.position, r.state, r.text, r.percent, r.seconds_left, NULLIF(r.problem, ''),
       NULLIF(r.last_outcome, ''), NULLIF(r.last_message, ''), r.finished, r.failed, now()
FROM jsonb_to_recordset($2::jsonb) AS r(slot text, position integer, state text, text text, percent integer,
                                        seconds_left integer, problem text, last_outcome text, last_message text,
                                        finished integer, failed integer)
ON CONFLICT (station, slot) DO UPDATE SET
  position = EXCLUDED.position, state = EXCLUDED.state, text = EXCLUDED.text, percent = EXCLUDED.percent,
  seconds_left = EXCLUDED.seconds_left, problem = EXCLUDED.problem, last_outcome = EXCLUDED.last_outcome,
  last_message = EXCLUDED.last_message, finished = EXCLUDED.finished, failed = EXCLUDED.failed,
  changed = EXCLUDED.changed
WHERE (s.position, s.state, s.text, s.percent, s.seconds_left, s.problem, s.last_outcome, s.last_message,
       s.finished, s.failed) IS DISTINCT FROM
      (EXCLUDED.position, EXCLUDED.state, EXCLUDED.text, EXCLUDED.percent, EXCLUDED.seconds_left, EXCLUDED.problem,
       EXCLUDED.last_outcome, EXCLUDED.last_message, EXCLUDED.finished, EXCLUDED.failed)
)sql";

// Slots the station had in an earlier run and has no more.
constexpr char kDeleteGoneSlots[] = R"sql(
DELETE FROM station_slots
WHERE station = $1 AND slot NOT IN (SELECT e->>'slot' FROM jsonb_array_elements($2::jsonb) AS e)
)sql";

nlohmann::json OrNull(const std::optional<int>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

std::string SlotsJson(const std::vector<SlotRow>& slots) {
  nlohmann::json array = nlohmann::json::array();
  for (const SlotRow& slot : slots) {
    array.push_back({{"slot", slot.slot},
                     {"position", slot.position},
                     {"state", slot.state},
                     {"text", slot.text},
                     {"percent", OrNull(slot.percent)},
                     {"seconds_left", OrNull(slot.secondsLeft)},
                     {"problem", slot.problem},
                     {"last_outcome", slot.lastOutcome},
                     {"last_message", slot.lastMessage},
                     {"finished", slot.finished},
                     {"failed", slot.failed}});
  }
  // A text that is no UTF-8 (a slot's name from a byte-minded shell) goes with U+FFFD instead of failing.
  return array.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string EpochSeconds(std::chrono::system_clock::time_point moment) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(moment.time_since_epoch()).count();
  constexpr int kMsPerSecond = 1000;
  return std::to_string(ms / kMsPerSecond) + "." + std::to_string(1000 + ms % kMsPerSecond).substr(1);
}

}  // namespace

LiveState::LiveState(std::string conninfo, std::function<LiveRows()> rows,
                     std::function<void(const std::string&)> changed)
    : conninfo_(std::move(conninfo)),
      rows_(std::move(rows)),
      changed_(std::move(changed)),
      connection_(std::make_unique<Connection>()) {}

LiveState::~LiveState() {
  Stop();
}

void LiveState::Start() {
  started_ = std::chrono::system_clock::now();
  thread_ = std::thread([this] { Run(); });
}

void LiveState::Stop() {
  if (!thread_.joinable()) {
    return;
  }
  bool ended = false;
  {
    std::unique_lock lock(mutex_);
    stop_ = true;
    wake_.notify_all();
    ended = wake_.wait_for(lock, kStopGrace, [this] { return ended_; });
  }
  // A server that stopped answering in the middle of the last write must not hold the station's exit.
  if (!ended) {
    connection_->Cancel();
  }
  thread_.join();
}

std::string LiveState::Problem() const {
  const std::lock_guard lock(mutex_);
  return problem_;
}

void LiveState::Run() {
  std::optional<LiveRows> written;
  auto writtenAt = std::chrono::steady_clock::now();
  unsigned failures = 0;
  std::chrono::steady_clock::duration pause{};
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, pause, [this] { return stop_; })) {
        break;
      }
    }
    pause = kLook;
    LiveRows rows = rows_();
    if (written == rows && std::chrono::steady_clock::now() - writtenAt < kHeartbeat) {
      continue;
    }
    std::string reason;
    bool refused = false;
    if (Write(rows, false, reason, refused)) {
      written = std::move(rows);
      writtenAt = std::chrono::steady_clock::now();
      failures = 0;
      Report({});
      continue;
    }
    // What the database holds is not known after a failure: the next try writes everything.
    written.reset();
    pause = BackoffAfter(++failures);
    if (refused) {
      Report(reason);
    }
  }
  // The last state, marked stopped, on the connection there is: a stopping station does not wait for a new one.
  if (connection_->Healthy()) {
    std::string reason;
    bool refused = false;
    static_cast<void>(Write(rows_(), true, reason, refused));
  }
  connection_->Close();
  const std::lock_guard lock(mutex_);
  ended_ = true;
  wake_.notify_all();
}

bool LiveState::Write(const LiveRows& rows, bool stopping, std::string& reason, bool& refused) {
  Connection& connection = *connection_;
  if (!connection.Healthy()) {
    connection.Close();
    if (!OpenUsable(connection, conninfo_, reason)) {
      return false;
    }
  }
  const std::string slots = SlotsJson(rows.slots);
  const StationRow& station = rows.station;
  const bool written =
      connection.Execute("BEGIN", reason) &&
      connection.Run(kUpsertStation,
                     {station.station, station.host, station.programVersion, station.carriedVersion, station.mainSha256,
                      station.secondSha256, EpochSeconds(started_), stopping ? "true" : "false"},
                     reason) &&
      connection.Run(kUpsertSlots, {station.station, slots}, reason) &&
      connection.Run(kDeleteGoneSlots, {station.station, slots}, reason) && connection.Execute("COMMIT", reason);
  if (written) {
    return true;
  }
  refused = connection.Healthy();
  if (refused) {
    std::string ignored;
    static_cast<void>(connection.Execute("ROLLBACK", ignored));
  } else {
    connection.Close();
  }
  return false;
}

void LiveState::Report(const std::string& problem) {
  {
    const std::lock_guard lock(mutex_);
    if (problem == problem_) {
      return;
    }
    problem_ = problem;
  }
  if (changed_) {
    changed_(problem);
  }
}

}  // namespace fwu::record_store
