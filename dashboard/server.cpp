#include "dashboard/server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "dashboard/database_records.h"
#include "dashboard/page_files.h"
#include "dashboard/span.h"
#include "record_store/live_query.h"
#include "record_store/schema.h"

namespace fwu::dashboard {

namespace {

namespace store = fwu::record_store;
using Json = nlohmann::ordered_json;

// A station that has not written its row for this long is marked on the page: it writes at least every 5 s.
constexpr int kNotHeardSeconds = 15;
// Records on one page of the table.
constexpr std::size_t kPageSize = 50;
constexpr std::size_t kLastPage = 1'000'000;
// Requests served at once: a page asks for one or two at a time, a few people look.
constexpr std::size_t kServingThreads = 8;
// A query for the page that takes longer than this is given up: the page asks again a second later. A download
// takes as long as its records do.
constexpr char kAnswerTimeout[] = "SET statement_timeout = '20s'";
constexpr char kDownloadTimeout[] = "SET statement_timeout = 0";
constexpr char kReadOnly[] = "SET default_transaction_read_only = on";
constexpr auto kStopPoll = std::chrono::milliseconds(200);

constexpr int kBadRequest = 400;
constexpr int kUnauthorized = 401;
constexpr int kForbidden = 403;
constexpr int kUnavailable = 503;

// With its charset named, the library sends an answer as it is: it would otherwise compress every JSON answer and
// CSV download with brotli at its slowest setting (20 ms of processor time for the stations' 100 KB each second).
constexpr char kJson[] = "application/json; charset=utf-8";
// "text/..." is always compressed so: the download is named a CSV file by its Content-Disposition instead.
constexpr char kCsv[] = "application/octet-stream";
// Only the page's own files: no inline script or style, nothing from elsewhere, not framed by another site.
constexpr char kContentSecurityPolicy[] =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; connect-src 'self'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// Read-only sessions, one per request under way, kept for the next.
class ConnectionPool {
 public:
  explicit ConnectionPool(std::string conninfo) : conninfo_(std::move(conninfo)) {}

  std::unique_ptr<store::Connection> Take(std::string& reason) {
    {
      const std::lock_guard lock(mutex_);
      while (!idle_.empty()) {
        std::unique_ptr<store::Connection> connection = std::move(idle_.back());
        idle_.pop_back();
        if (connection->Healthy()) {
          return connection;
        }
      }
    }
    auto connection = std::make_unique<store::Connection>();
    if (!connection->Open(conninfo_, reason) || !connection->Execute(kReadOnly, reason) ||
        !connection->Execute(kAnswerTimeout, reason)) {
      return nullptr;
    }
    return connection;
  }

  void Give(std::unique_ptr<store::Connection> connection) {
    const std::lock_guard lock(mutex_);
    if (idle_.size() < kServingThreads && connection->Healthy()) {
      idle_.push_back(std::move(connection));
    }
  }

 private:
  std::string conninfo_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<store::Connection>> idle_;
};

void Answer(httplib::Response& response, int status, const std::string& error) {
  response.status = status;
  response.set_content(Json{{"error", error}}.dump(-1, ' ', false, Json::error_handler_t::replace), kJson);
}

// Runs work on a pooled session; a database that cannot be reached is a 503 with its reason.
void WithConnection(ConnectionPool& pool, httplib::Response& response,
                    const std::function<void(store::Connection&)>& work) {
  std::string reason;
  std::unique_ptr<store::Connection> connection = pool.Take(reason);
  if (!connection) {
    Answer(response, kUnavailable, "the database: " + reason);
    return;
  }
  work(*connection);
  pool.Give(std::move(connection));
}

void QueryFailed(httplib::Response& response, const store::QueryFailure& failure) {
  Answer(response, failure.refused ? kBadRequest : kUnavailable, "the database: " + failure.reason);
}

// The records filter of a request, as `records` takes it; false (a 400 naming the field) when it cannot match.
bool FilterOf(const httplib::Request& request, httplib::Response& response, station::RecordFilter& filter) {
  const std::string problem = station::MakeFilter(request.get_param_value("since"), request.get_param_value("until"),
                                                  request.get_param_value("outcome"), request.get_param_value("slot"),
                                                  request.get_param_value("lot"), filter);
  if (!problem.empty()) {
    Answer(response, kBadRequest, problem);
    return false;
  }
  return true;
}

Json Summary(store::Connection& connection, const store::RecordQuery& query, store::QueryFailure& failure) {
  store::RecordCounts counts;
  std::vector<store::GroupCount> hours;
  std::vector<store::GroupCount> phases;
  if (!store::CountSummary(connection, query, counts, hours, phases, failure)) {
    return nullptr;
  }
  const station::RecordsTally tally = TallyOf(counts);
  Json answer{{"units", tally.units},
              {"finished", tally.finished},
              {"failed", tally.units - tally.finished},
              {"summary", station::SummaryText(tally)}};
  // Each unit's record is one try, so a unit that fails and is tried again counts once in each.
  answer["first_pass_yield"] =
      tally.units == 0 ? Json() : Json(static_cast<double>(tally.finished) / static_cast<double>(tally.units));
  Json& failures = answer["failures"] = Json::array();
  for (const auto& [message, count] : station::FailuresByCount(tally)) {
    failures.push_back({{"message", message}, {"count", count}});
  }
  std::ranges::stable_sort(phases, [](const auto& a, const auto& b) { return a.units > b.units; });
  Json& byPhase = answer["phases"] = Json::array();
  for (const store::GroupCount& phase : phases) {
    byPhase.push_back({{"phase", phase.key}, {"count", phase.units}});
  }
  Json& byHour = answer["hours"] = Json::array();
  for (const store::GroupCount& hour : hours) {
    byHour.push_back({{"hour", hour.key}, {"units", hour.units}, {"finished", hour.finished}});
  }
  return answer;
}

class Dashboard {
 public:
  explicit Dashboard(const DashboardOptions& options) : options_(options), pool_(options.conninfo) {
    server_.new_task_queue = [] { return new httplib::ThreadPool(kServingThreads); };
    // A connection kept open between the page's requests would be watched by its thread every 10 ms (the
    // library's fixed interval) for 5 s: the page asks once a second, and each request opens its own.
    server_.set_keep_alive_max_count(1);
    server_.set_pre_routing_handler(
        [this](const httplib::Request& request, httplib::Response& response) { return Admit(request, response); });
    for (const PageFile& file : PageFiles()) {
      const std::string type = ContentType(file.path);
      const auto serve = [file, type](const httplib::Request& /*request*/, httplib::Response& response) {
        response.set_content(file.bytes.data(), file.bytes.size(), type);
      };
      server_.Get(std::string(file.path), serve);
      if (file.path == "/index.html") {
        server_.Get("/", serve);
      }
    }
    server_.Get("/api/live", [this](const auto& request, auto& response) { Live(request, response); });
    server_.Get("/api/summary", [this](const auto& request, auto& response) { SummaryOf(request, response); });
    server_.Get("/api/records", [this](const auto& request, auto& response) { Records(request, response); });
    server_.Get("/api/records.csv", [this](const auto& request, auto& response) { Csv(request, response); });
  }

  bool Run(const std::function<bool()>& stopRequested, const std::function<void(const std::string& url)>& listening,
           std::string& reason) {
    if (!CheckDatabase(reason)) {
      return false;
    }
    int port = options_.listen.port;
    if (port == 0) {
      port = server_.bind_to_any_port(options_.listen.host);
    } else if (!server_.bind_to_port(options_.listen.host, port)) {
      port = -1;
    }
    if (port < 0) {
      reason = "cannot listen on " + options_.listen.host + ":" + std::to_string(options_.listen.port) +
               " (in use, or not an address of this machine)";
      return false;
    }
    const bool v6 = options_.listen.host.find(':') != std::string::npos;
    listening("http://" + (v6 ? "[" + options_.listen.host + "]" : options_.listen.host) + ":" + std::to_string(port) +
              "/");
    std::atomic<bool> ended{false};
    std::thread stopper([&] {
      while (!ended && !stopRequested()) {
        std::this_thread::sleep_for(kStopPoll);
      }
      server_.stop();
    });
    server_.listen_after_bind();
    ended = true;
    stopper.join();
    return true;
  }

 private:
  static std::string ContentType(std::string_view path) {
    if (path.ends_with(".js")) {
      return "text/javascript; charset=utf-8";
    }
    if (path.ends_with(".css")) {
      return "text/css; charset=utf-8";
    }
    return "text/html; charset=utf-8";
  }

  bool CheckDatabase(std::string& reason) {
    std::unique_ptr<store::Connection> connection = pool_.Take(reason);
    if (!connection || !store::SchemaUsable(*connection, reason)) {
      reason = "the database: " + reason;
      return false;
    }
    pool_.Give(std::move(connection));
    return true;
  }

  // Every answer says what the browser may load and keep; the line's data needs the token when there is one.
  httplib::Server::HandlerResponse Admit(const httplib::Request& request, httplib::Response& response) const {
    response.set_header("Content-Security-Policy", kContentSecurityPolicy);
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Cache-Control", "no-store");
    if (options_.token.empty() && !HostIsLoopback(request.get_header_value("Host"))) {
      Answer(response, kForbidden, "this dashboard answers to this machine's own names only (127.0.0.1, localhost)");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!options_.token.empty() && request.path.starts_with("/api/") &&
        !CarriesToken(request.get_header_value("Authorization"), options_.token)) {
      Answer(response, kUnauthorized, "this dashboard asks for its token");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void Live(const httplib::Request& /*request*/, httplib::Response& response) {
    WithConnection(pool_, response, [&](store::Connection& connection) {
      std::string stations;
      std::string reason;
      if (!store::LiveStations(connection, kNotHeardSeconds, stations, reason)) {
        Answer(response, kUnavailable, "the database: " + reason);
        return;
      }
      response.set_content(
          R"({"not_heard_seconds":)" + std::to_string(kNotHeardSeconds) + R"(,"stations":)" + stations + "}", kJson);
    });
  }

  void SummaryOf(const httplib::Request& request, httplib::Response& response) {
    const std::string span = request.has_param("span") ? request.get_param_value("span") : "shift";
    const std::optional<std::string> since = SpanStart(span, std::chrono::system_clock::now());
    if (!since) {
      Answer(response, kBadRequest, "span '" + span + "': one of shift, today, week");
      return;
    }
    station::RecordFilter filter;
    filter.since = *since;
    filter.lot = request.get_param_value("lot");
    WithConnection(pool_, response, [&](store::Connection& connection) {
      store::QueryFailure failure;
      Json answer = Summary(connection, QueryOf(filter, request.get_param_value("station")), failure);
      if (answer.is_null()) {
        QueryFailed(response, failure);
        return;
      }
      answer["span"] = span;
      answer["since"] = *since;
      response.set_content(answer.dump(-1, ' ', false, Json::error_handler_t::replace), kJson);
    });
  }

  void Records(const httplib::Request& request, httplib::Response& response) {
    station::RecordFilter filter;
    if (!FilterOf(request, response, filter)) {
      return;
    }
    const std::string pageText = request.has_param("page") ? request.get_param_value("page") : "1";
    std::size_t page = 0;
    if (pageText.empty() || pageText.size() > 7 ||
        !std::ranges::all_of(pageText, [](char c) { return c >= '0' && c <= '9'; }) ||
        (page = std::stoul(pageText)) == 0 || page > kLastPage) {
      Answer(response, kBadRequest, "page '" + pageText + "': a number from 1");
      return;
    }
    store::RecordQuery query = QueryOf(filter, request.get_param_value("station"));
    WithConnection(pool_, response, [&](store::Connection& connection) {
      store::RecordCounts counts;
      store::QueryFailure failure;
      std::string records;
      query.limit = kPageSize;
      query.offset = (page - 1) * kPageSize;
      query.newestFirst = true;
      if (!store::CountRecords(connection, query, counts, failure) ||
          !store::StreamRecords(
              connection, query, [&](const std::string& record) { records += (records.empty() ? "" : ",") + record; },
              failure)) {
        QueryFailed(response, failure);
        return;
      }
      response.set_content(R"({"total":)" + std::to_string(counts.units) + R"(,"page":)" + std::to_string(page) +
                               R"(,"page_size":)" + std::to_string(kPageSize) + R"(,"records":[)" + records + "]}",
                           kJson);
    });
  }

  // The same bytes as `records --db CONNINFO --format csv` with the same filters, sent as they are formatted.
  void Csv(const httplib::Request& request, httplib::Response& response) {
    station::RecordFilter filter;
    if (!FilterOf(request, response, filter)) {
      return;
    }
    response.set_header("Content-Disposition", R"(attachment; filename="records.csv")");
    const store::RecordQuery query = QueryOf(filter, request.get_param_value("station"));
    response.set_chunked_content_provider(
        kCsv, [this, query](std::size_t /*offset*/, httplib::DataSink& sink) { return SendCsv(query, sink); });
  }

  // A download cut short by the database ends without its closing chunk, so the browser reports it failed
  // rather than keeping part of the records as if they were all.
  bool SendCsv(const store::RecordQuery& query, httplib::DataSink& sink) {
    std::string reason;
    std::unique_ptr<store::Connection> connection = pool_.Take(reason);
    if (!connection || !connection->Execute(kDownloadTimeout, reason)) {
      return false;
    }
    station::RecordsTally tally;
    store::QueryFailure failure;
    bool writing = true;
    const bool done = WriteRecords(
        *connection, query, station::RecordsFormat::Csv,
        [&](std::string_view text) { writing = writing && sink.write(text.data(), text.size()); }, tally, failure);
    if (connection->Execute(kAnswerTimeout, reason)) {
      pool_.Give(std::move(connection));
    }
    if (!done || !writing) {
      return false;
    }
    sink.done();
    return true;
  }

  DashboardOptions options_;
  ConnectionPool pool_;
  httplib::Server server_;
};

}  // namespace

bool Serve(const DashboardOptions& options, const std::function<bool()>& stopRequested,
           const std::function<void(const std::string& url)>& listening, std::string& reason) {
  Dashboard dashboard(options);
  return dashboard.Run(stopRequested, listening, reason);
}

}  // namespace fwu::dashboard
