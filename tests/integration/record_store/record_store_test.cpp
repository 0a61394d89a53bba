#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "fwsim_process.h"
#include "image_files.h"
#include "station/records_file.h"

namespace fwu::test {
namespace {

constexpr int kRounds = 12;

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char c : text) {
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return quoted + "'";
}

// Runs a shell command; its standard output, and its exit status.
std::string Shell(const std::string& command, int* status = nullptr) {
  std::FILE* pipe = popen(command.c_str(), "r");
  std::string out;
  std::array<char, 4096> buffer{};
  for (std::size_t got = 0; (got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) {
    out.append(buffer.data(), got);
  }
  const int raw = pclose(pipe);
  if (status != nullptr) {
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  return out;
}

std::string Trimmed(std::string text) {
  text.erase(text.find_last_not_of("\n ") + 1);
  return text;
}

// A PostgreSQL cluster of the test's own; the database "records" with the owner and the station roles the README
// tells to make, the schema migrated by the owner.
class Cluster {
 public:
  explicit Cluster(std::string dir) : dir_(std::move(dir)) {
    port_ = Trimmed(Shell(Script("start")));
    EXPECT_FALSE(port_.empty());
    Sql("CREATE ROLE fwu_owner LOGIN; CREATE ROLE fwu_station LOGIN PASSWORD 'station-pw';"
        "ALTER DATABASE records OWNER TO fwu_owner;");
    int status = 0;
    EXPECT_EQ(Shell(std::string(CLI_PATH) + " db migrate --db " + Quoted(Socket("fwu_owner")) + " 2>&1", &status),
              "the database's schema: version 0 -> 2\n");
    EXPECT_EQ(status, 0);
    Sql("GRANT SELECT, INSERT ON records TO fwu_station; GRANT SELECT ON record_store_schema TO fwu_station;"
        "GRANT SELECT, INSERT, UPDATE, DELETE ON stations, station_slots TO fwu_station;");
  }
  Cluster(const Cluster&) = delete;
  Cluster& operator=(const Cluster&) = delete;
  ~Cluster() { Shell(Script("remove")); }

  std::string Sql(const std::string& sql, const std::string& database = "records") const {
    return Trimmed(Shell(Script("sql") + " " + Quoted(sql) + " " + database));
  }
  void Stop(const std::string& mode) const { Shell(Script("stop") + " " + mode); }
  void Start() const { EXPECT_EQ(Trimmed(Shell(Script("start"))), port_); }
  [[nodiscard]] std::string Tcp(const std::string& user) const {
    return "host=127.0.0.1 port=" + port_ + " dbname=records user=" + user;
  }
  [[nodiscard]] std::string Socket(const std::string& user) const {
    return "host=" + dir_ + "/socket port=" + port_ + " dbname=records user=" + user;
  }
  [[nodiscard]] const std::string& Port() const { return port_; }

 private:
  [[nodiscard]] std::string Script(const std::string& command) const {
    return std::string(PG_CLUSTER) + " " + command + " " + Quoted(dir_);
  }
  std::string dir_;
  std::string port_;
};

// A station's plain lines (its output is no terminal), read as they come.
class Station {
 public:
  Station(const std::vector<std::string>& args) : process_(args, CLI_PATH) { first_ = process_.ReadLine(); }
  // Reads lines until one holds all texts; false at the deadline.
  bool WaitFor(const std::vector<std::string>& texts) {
    for (int round = 0; round < kRounds;) {
      const std::string line = process_.ReadLine();
      if (line.empty()) {
        ++round;
        continue;
      }
      seen_ += line + "\n";
      if (std::ranges::all_of(texts, [&](const std::string& text) { return line.find(text) != std::string::npos; })) {
        return true;
      }
    }
    return false;
  }
  // As WaitFor, a line already read counting too: the sender's note may come before the slot's own line.
  bool Shows(const std::vector<std::string>& texts) {
    std::istringstream lines(seen_);
    for (std::string line; std::getline(lines, line);) {
      if (std::ranges::all_of(texts, [&](const std::string& text) { return line.find(text) != std::string::npos; })) {
        return true;
      }
    }
    return WaitFor(texts);
  }
  std::optional<int> Stop() {
    process_.Signal(SIGINT);
    std::optional<int> status;
    for (int round = 0; round < kRounds && !status; ++round) {
      status = process_.Wait();
    }
    return status;
  }
  [[nodiscard]] std::string Seen() const { return first_ + "\n" + seen_ + process_.ErrorOutput(); }

 private:
  FwsimProcess process_;
  std::string first_;
  std::string seen_;
};

// A unit in a slot for as long as it lives.
std::unique_ptr<FwsimProcess> Plug(const std::string& slot, const std::string& log,
                                   const std::vector<std::string>& more = {}) {
  std::vector<std::string> args{"--link", slot, "--log", log};
  args.insert(args.end(), more.begin(), more.end());
  auto unit = std::make_unique<FwsimProcess>(args);
  EXPECT_FALSE(unit->ReadLine().empty()) << unit->ErrorOutput();
  return unit;
}

bool WaitUntil(const std::function<bool()>& condition) {
  for (int polls = 0; polls < kRounds * kDeadlineMs / 50; ++polls) {
    if (condition()) {
      return true;
    }
    poll(nullptr, 0, 50);  // the condition is what the station and the server have done
  }
  return false;
}

std::vector<nlohmann::ordered_json> ReadRecords(const std::string& path) {
  station::RecordsRead read;
  std::string error;
  station::ReadRecordsFile(path, read, error);
  return read.records;
}

// Two stations, one slot each, a unit after another; the server stopped as a crash would mid-shift, a records file
// rotated with a record waiting in it and one station stopped and started again while the server was away, then
// the server back. Every record of the files arrives once, with the fields of its line; the slots finished their
// units while the server was away; a lot written to break SQL and an operator's name beyond ASCII are stored as
// given; `records --db` gives the file's CSV, JSON and summary.
// Station A keeps its live state: its slot's row shows the update under way and then the finished unit, its row
// is heard from while nothing changes, names what its records name, and is marked stopped when it stops. Station
// B's role may only add records: B records all the same and says once per run that its live state is not kept.
TEST(RecordStoreTest, TwoStationsThroughAnOutage) {
  TempDir dir;
  const Cluster cluster(dir.Path("pg"));
  const ImageFiles images(dir, 6, 4);
  const std::string passfile = dir.Path("pgpass");
  std::ofstream(passfile) << "127.0.0.1:" << cluster.Port() << ":records:fwu_station:station-pw\n";
  std::filesystem::permissions(passfile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::ofstream(passfile, std::ios::app) << "127.0.0.1:" << cluster.Port() << ":records:fwu_recorder:station-pw\n";
  setenv("PGPASSFILE", passfile.c_str(), 1);
  cluster.Sql(
      "CREATE ROLE fwu_recorder LOGIN PASSWORD 'station-pw'; GRANT SELECT, INSERT ON records TO fwu_recorder;"
      "GRANT SELECT ON record_store_schema TO fwu_recorder;");

  const std::string hostileLot = "x'); DROP TABLE records; --";
  const std::string operatorName = "Jürgen Ølstrøm 李";
  const auto stationArgs = [&](const std::string& name, const std::string& lot, const std::string& role) {
    std::vector<std::string> args{"station",
                                  "--records",
                                  dir.Path(name + ".jsonl"),
                                  "--station",
                                  name,
                                  "--operator",
                                  operatorName,
                                  "--lot",
                                  lot,
                                  "--db",
                                  cluster.Tcp(role),
                                  dir.Path(name + "-slot")};
    args.insert(args.end(), {"--main", images.main, "--second", images.second});
    return args;
  };
  // meanwhile: looked at while the unit is in its slot, a slow one then (its every answer 100 ms late).
  const auto unit = [&](Station& station, const std::string& name, int n, const std::function<void()>& meanwhile = {}) {
    auto plugged = Plug(dir.Path(name + "-slot"), dir.Path(name + std::to_string(n) + ".log"),
                        meanwhile ? std::vector<std::string>{"--reply-delay", "100"} : std::vector<std::string>{});
    if (meanwhile) {
      meanwhile();
    }
    EXPECT_TRUE(station.WaitFor({name + "-slot", "finished: remove the unit"})) << station.Seen();
    plugged->Signal(SIGTERM);
    EXPECT_TRUE(plugged->Wait().has_value());
    EXPECT_TRUE(station.WaitFor({name + "-slot", "waiting for a unit"})) << station.Seen();
  };
  const auto stored = [&] { return cluster.Sql("SELECT count(*), count(DISTINCT record_id) FROM records"); };
  const auto slotA = [&] {
    return cluster.Sql(
        "SELECT concat_ws('|', state, text, last_outcome, last_message, finished, failed) "
        "FROM station_slots WHERE station = 'A'");
  };
  const std::string notKept = "the station's live state is not kept: permission denied for table stations";

  auto a = std::make_unique<Station>(stationArgs("A", hostileLot, "fwu_station"));
  auto b = std::make_unique<Station>(stationArgs("B", "L7", "fwu_recorder"));
  unit(*a, "A", 1, [&] {
    EXPECT_TRUE(WaitUntil([&] { return slotA().starts_with("updating|updating "); })) << slotA() << a->Seen();
    EXPECT_TRUE(WaitUntil([&] { return slotA() == "finished|finished: remove the unit|finished|Finished|1|0"; }))
        << slotA();
  });
  unit(*b, "B", 1);
  ASSERT_TRUE(WaitUntil([&] { return stored() == "2|2"; })) << stored() << a->Seen();
  const std::string heard = cluster.Sql("SELECT last_heard FROM stations WHERE station = 'A'");
  EXPECT_TRUE(WaitUntil([&] {
    return cluster.Sql("SELECT last_heard > '" + heard + "' FROM stations WHERE station = 'A'") == "t";
  })) << heard;
  EXPECT_TRUE(b->Shows({notKept})) << b->Seen();

  cluster.Stop("immediate");
  unit(*a, "A", 2);
  std::filesystem::rename(dir.Path("A.jsonl"), dir.Path("A.jsonl.1"));  // rotated with a record waiting in it
  unit(*a, "A", 3);
  unit(*b, "B", 2);
  EXPECT_TRUE(a->Shows({"2 records waiting for the database since"})) << a->Seen();
  EXPECT_EQ(b->Stop(), 130) << b->Seen();
  b = std::make_unique<Station>(stationArgs("B", "L7", "fwu_recorder"));
  unit(*b, "B", 3);
  EXPECT_TRUE(b->Shows({"2 records waiting for the database since", "connection refused"})) << b->Seen();
  cluster.Start();
  ASSERT_TRUE(WaitUntil([&] { return stored() == "6|6"; })) << stored() << a->Seen() << b->Seen();
  EXPECT_TRUE(a->WaitFor({"the database: every record sent"})) << a->Seen();
  EXPECT_EQ(a->Seen().find("terminating connection"), std::string::npos) << "a server's notice on the screen";
  EXPECT_TRUE(b->Shows({notKept})) << b->Seen();
  EXPECT_EQ(a->Stop(), 130);
  EXPECT_EQ(b->Stop(), 130);
  const std::string seenB = b->Seen();
  EXPECT_EQ(seenB.find(notKept), seenB.rfind(notKept)) << seenB;
  EXPECT_EQ(a->Seen().find("live state"), std::string::npos) << "a database away is the sender's to say";
  EXPECT_EQ(cluster.Sql("SELECT stopped IS NOT NULL, count(*) FROM stations s JOIN records r USING (station, "
                        "program_version, carried_version, main_sha256, second_sha256) GROUP BY s.stopped"),
            "t|3");

  const std::vector<std::pair<std::string, std::vector<std::string>>> files{
      {"A", {dir.Path("A.jsonl.1"), dir.Path("A.jsonl")}}, {"B", {dir.Path("B.jsonl")}}};
  for (const auto& [name, paths] : files) {
    std::vector<nlohmann::ordered_json> lines;
    for (const std::string& path : paths) {
      std::ranges::move(ReadRecords(path), std::back_inserter(lines));
    }
    for (const nlohmann::ordered_json& line : lines) {
      const std::string id = line.value("record_id", "");
      ASSERT_EQ(id.size(), 36U);
      const auto row = nlohmann::json::parse(cluster.Sql(
          "SELECT json_build_object('record', record, 'station', station, 'lot', lot, 'operator', operator, "
          "'outcome', outcome, 'started', to_char(started AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"'))"
          " FROM records WHERE record_id = '" +
          id + "'"));
      EXPECT_EQ(row["record"], nlohmann::json::parse(line.dump())) << id;
      for (const char* field : {"station", "lot", "operator", "outcome", "started"}) {
        EXPECT_EQ(row[field], line[field]) << id << " " << field;
      }
    }
    for (const std::string format : {"csv", "json", "summary"}) {
      std::string command = std::string(CLI_PATH) + " records --format " + format;
      for (const std::string& path : paths) {
        command += " " + path;
      }
      const std::string fromFile = Shell(command + " 2>/dev/null");
      const std::string fromDatabase = Shell(std::string(CLI_PATH) + " records --format " + format + " --station " +
                                             name + " --db " + Quoted(cluster.Tcp("fwu_station")) + " 2>/dev/null");
      EXPECT_EQ(fromDatabase, fromFile) << format;
    }
  }
  EXPECT_EQ(cluster.Sql("SELECT DISTINCT lot FROM records WHERE station = 'A'"), hostileLot);
  EXPECT_EQ(cluster.Sql("SELECT DISTINCT operator FROM records"), operatorName);
}

// A database the station cannot use: it says why on its screen, goes on updating and recording, and ends as it
// would without one. A password written on the command line is refused before anything starts.
TEST(RecordStoreTest, DatabaseThatCannotBeUsed) {
  TempDir dir;
  const Cluster cluster(dir.Path("pg"));
  const std::string wrongPassfile = dir.Path("wrong-pgpass");
  std::ofstream(wrongPassfile) << "*:*:*:*:not-the-password\n";
  std::filesystem::permissions(wrongPassfile, std::filesystem::perms::owner_read);
  setenv("PGPASSFILE", wrongPassfile.c_str(), 1);
  cluster.Sql("CREATE DATABASE newer");
  cluster.Sql("CREATE TABLE record_store_schema (version integer); INSERT INTO record_store_schema VALUES (3)",
              "newer");
  const std::string newer = "host=" + dir.Path("pg") + "/socket port=" + cluster.Port() + " dbname=newer user=postgres";

  struct Case {
    std::string conninfo;
    std::string shown;
    int status;
  };
  const std::vector<Case> cases = {
      {cluster.Tcp("fwu_station"), "the database: password authentication failed for user \"fwu_station\"", 130},
      {"host=nohost.invalid dbname=records", "the database: could not translate host name \"nohost.invalid\"", 130},
      {cluster.Tcp("fwu_station") + " sslmode=require",
       "the database: server does not support SSL, but SSL was required", 130},
      {newer, "the database: the database's schema is version 3, newer than this program's 2", 130},
      {"postgresql://fwu_station:s3cret@127.0.0.1/records",
       "put it in the password file (~/.pgpass, or the file "
       "PGPASSFILE names) or in PGPASSWORD instead",
       2},
  };
  const ImageFiles images(dir, 2, 1);
  for (const Case& each : cases) {
    Station station({"station", "--records", dir.Path("r.jsonl"), "--db", each.conninfo, "--main", images.main,
                     "--second", images.second, dir.Path("slot")});
    if (each.status == 2) {
      EXPECT_EQ(station.Stop(), 2) << each.conninfo;
      EXPECT_NE(station.Seen().find(each.shown), std::string::npos) << station.Seen();
      EXPECT_EQ(station.Seen().find("s3cret"), std::string::npos) << station.Seen();
      continue;
    }
    EXPECT_TRUE(station.WaitFor({each.shown})) << station.Seen();
    EXPECT_EQ(station.Stop(), each.status) << each.conninfo;
  }
}

}  // namespace
}  // namespace fwu::test
