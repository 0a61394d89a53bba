#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The rows are plain structs that every build knows; the class that keeps them in the database is built where
// libpq is (live_state.cpp), so this header names the connection without including libpq.
namespace fwu::record_store {

class Connection;

// A station's row in `stations`: who it is and what it writes. An empty text is stored as NULL.
struct StationRow {
  std::string station;
  std::string host;
  std::string programVersion;
  std::string carriedVersion;
  std::string mainSha256;
  std::string secondSha256;
  bool operator==(const StationRow&) const = default;
};

// A slot's row in `station_slots`, as the station's screen shows the slot. An empty text is stored as NULL.
struct SlotRow {
  std::string slot;
  int position = 0;   // its line on the station's screen, from 0
  std::string state;  // idle, waiting, updating, finished, failed, no port, interrupted, stopped
  std::string text;   // "updating 43 % 0:31 left", "failed: 0012 : Errors: remove the unit"
  std::optional<int> percent;
  std::optional<int> secondsLeft;
  std::string problem;      // why its port does not open
  std::string lastOutcome;  // of the slot's last unit: "finished", "device_error", ...
  std::string lastMessage;  // and its message: "Finished", "0012 : Errors", ...
  std::uint32_t finished = 0;
  std::uint32_t failed = 0;
  bool operator==(const SlotRow&) const = default;
};

// The station and its slots as they are now.
struct LiveRows {
  StationRow station;
  std::vector<SlotRow> slots;
  bool operator==(const LiveRows&) const = default;
};

// Keeps a station's live state in the database for the line's web page, on a thread and a connection of its own:
// it takes the rows from the station about every 250 ms and writes them when they differ from what it wrote
// last, and at least every 5 s so that the page sees the station is alive. Each write is one transaction: the
// station's row, its slots' rows, and the rows of slots it no longer has gone. Live state is best-effort: a
// database that is away is tried again after BackoffAfter's pauses and said nothing of (the record sender says
// it); a write the database refuses (a role without the rights) is said once through changed.
class LiveState {
 public:
  // rows: called from the live state's thread; it must not wait on a slot. changed: called from that thread with
  // why the rows cannot be written, and with "" when they can again.
  LiveState(std::string conninfo, std::function<LiveRows()> rows, std::function<void(const std::string&)> changed);
  LiveState(const LiveState&) = delete;
  LiveState& operator=(const LiveState&) = delete;
  ~LiveState();

  // Registers the station (started now) and keeps its rows from then on. Never blocks.
  void Start();
  // Writes the last rows with the station marked stopped, when the database is there, and ends the thread.
  void Stop();
  // Why the rows cannot be written; empty while they are, or while the database is merely away.
  [[nodiscard]] std::string Problem() const;

 private:
  void Run();
  // One transaction; false with the reason, and whether the database itself refused it (rather than being away).
  bool Write(const LiveRows& rows, bool stopping, std::string& reason, bool& refused);
  void Report(const std::string& problem);

  std::string conninfo_;
  std::function<LiveRows()> rows_;
  std::function<void(const std::string&)> changed_;
  std::unique_ptr<Connection> connection_;
  std::chrono::system_clock::time_point started_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
  bool ended_ = false;
  std::string problem_;
  std::thread thread_;
};

}  // namespace fwu::record_store
