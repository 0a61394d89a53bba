#include "dashboard/span.h"

#include "station/record_time.h"

namespace fwu::dashboard {

namespace {

constexpr std::chrono::hours kShift{8};
constexpr std::chrono::days kWeek{7};

// The records' time without its closing "Z", as the page shows it beside "UTC".
std::string UtcText(std::chrono::system_clock::time_point when) {
  std::string text = station::IsoTime(when);
  text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> SpanStart(const std::string& span, std::chrono::system_clock::time_point now) {
  if (span == "shift") {
    return UtcText(now - kShift);
  }
  if (span == "today") {
    return UtcText(std::chrono::floor<std::chrono::days>(now));
  }
  if (span == "week") {
    return UtcText(now - kWeek);
  }
  return std::nullopt;
}

}  // namespace fwu::dashboard
