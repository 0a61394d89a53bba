#include "record_store/sender.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "record_store/insert.h"
#include "record_store/schema.h"
#include "record_store/spool.h"

namespace fwu::record_store {

namespace {

// Records per statement: one round trip for a backlog of many, small enough that a slow server answers each soon.
constexpr std::size_t kBatchLines = 500;
// Without a wake-up the file is looked at once a second: records another process appended, a server come back.
constexpr auto kIdleLook = std::chrono::seconds(1);
// Records that have waited this long with no answer from the database are shown as waiting, before any error.
constexpr auto kNoAnswerShown = std::chrono::seconds(5);

std::string LocalClock(std::chrono::system_clock::time_point moment) {
  const std::time_t time = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  localtime_r(&time, &local);
  std::array<char, 8> text{};
  static_cast<void>(std::strftime(text.data(), text.size(), "%H:%M", &local));
  return text.data();
}

}  // namespace

std::string StatusText(const SenderStatus& status) {
  if (status.reason.empty()) {
    return {};
  }
  if (status.waiting == 0) {
    return "the database: " + status.reason;
  }
  return std::to_string(status.waiting) + (status.waiting == 1 ? " record" : " records") +
         " waiting for the database since " + status.since + ": " + status.reason;
}

std::chrono::milliseconds BackoffAfter(unsigned failures) {
  constexpr std::chrono::milliseconds kFirst{1000};
  constexpr std::chrono::milliseconds kLongest{30000};
  constexpr unsigned kDoublings = 5;  // 1 s .. 32 s, cut to 30 s
  if (failures == 0) {
    return std::chrono::milliseconds(0);
  }
  return std::min(kLongest, kFirst * (1U << std::min(failures - 1, kDoublings)));
}

Sender::Sender(std::string conninfo, std::string recordsPath, std::function<void(const SenderStatus&)> changed)
    : conninfo_(std::move(conninfo)), changed_(std::move(changed)), spool_(std::move(recordsPath)) {}

Sender::~Sender() {
  Stop();
}

void Sender::Start() {
  thread_ = std::thread([this] { Run(); });
}

void Sender::Wake() {
  {
    const std::lock_guard lock(mutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

void Sender::Stop() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_one();
  connection_.Cancel();
  if (thread_.joinable()) {
    thread_.join();
  }
}

SenderStatus Sender::Status() const {
  const std::lock_guard lock(mutex_);
  SenderStatus status = status_;
  // A statement or a connection that hangs (a server overloaded, a network that drops packets) fails only when the
  // system gives up on it; meanwhile the screen says that records wait, and for how long nothing went.
  const auto quiet = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - progress_);
  if (status.reason.empty() && status.waiting != 0 && quiet >= kNoAnswerShown) {
    status.reason = "no answer for " + std::to_string(quiet.count()) + " s";
  }
  return status;
}

void Sender::Run() {
  for (;;) {
    const bool sent = Pass();
    const auto until =
        std::chrono::steady_clock::now() + (sent ? std::chrono::milliseconds(kIdleLook) : BackoffAfter(failures_));
    std::unique_lock lock(mutex_);
    while (wake_.wait_until(lock, until, [&] { return stop_ || woken_; }) && !stop_) {
      woken_ = false;
      if (sent) {
        break;
      }
      // After a failure the pause runs its course: a slot's record is only counted among those waiting.
      lock.unlock();
      CountWaiting();
      Report();
      lock.lock();
    }
    if (stop_) {
      return;
    }
    woken_ = false;
  }
}

void Sender::CountWaiting() {
  const std::size_t waiting = spool_.Waiting();
  const std::lock_guard lock(mutex_);
  if (status_.waiting == 0 && waiting != 0) {
    status_.since = LocalClock(std::chrono::system_clock::now());
    progress_ = std::chrono::steady_clock::now();
  }
  status_.waiting = waiting;
}

bool Sender::Connect() {
  std::string reason;
  if (!OpenUsable(connection_, conninfo_, reason)) {
    Failed(reason);
    return false;
  }
  return true;
}

bool Sender::Pass() {
  spool_.FollowPath();
  CountWaiting();
  if (!connection_.Healthy() && !Connect()) {
    return false;
  }
  for (;;) {
    {
      const std::lock_guard lock(mutex_);
      if (stop_ || status_.waiting == 0) {
        break;
      }
    }
    SpoolBatch batch;
    std::string reason;
    if (!spool_.Read(kBatchLines, batch, reason)) {
      Failed(reason);
      return false;
    }
    if (batch.end == spool_.Offset()) {
      // All of the file held is sent: go on with a new one at the path, if it was moved away meanwhile.
      if (!spool_.FollowPath()) {
        break;
      }
      CountWaiting();
      continue;
    }
    std::int64_t stored = 0;
    if (batch.recordCount != 0) {
      stored = InsertRecords(connection_, batch.records, reason);
      if (stored < 0) {
        if (!connection_.Healthy()) {
          connection_.Close();
        }
        Failed(reason);
        return false;
      }
    }
    spool_.Sent(batch.end, batch.lines);
    const std::lock_guard lock(mutex_);
    status_.sent += static_cast<std::uint64_t>(stored);
    progress_ = std::chrono::steady_clock::now();
    status_.waiting -= std::min(status_.waiting, batch.lines);
  }
  failures_ = 0;
  {
    const std::lock_guard lock(mutex_);
    status_.reason.clear();
  }
  Report();
  return true;
}

void Sender::Failed(const std::string& reason) {
  ++failures_;
  {
    const std::lock_guard lock(mutex_);
    status_.reason = reason;
  }
  Report();
}

void Sender::Report() {
  SenderStatus status;
  {
    const std::lock_guard lock(mutex_);
    const std::string text = StatusText(status_);
    if (text == reported_) {
      return;
    }
    reported_ = text;
    status = status_;
  }
  if (changed_) {
    changed_(status);
  }
}

}  // namespace fwu::record_store
