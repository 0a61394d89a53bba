#include "dashboard/span.h"

#include <array>
#include <cstdio>

namespace fwu::dashboard {

namespace {

constexpr std::chrono::hours kShift{8};
constexpr std::chrono::days kWeek{7};

std::string UtcText(std::chrono::system_clock::time_point when) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const auto day = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{seconds - day};
  // Room for any year the types can hold, so that the compiler can see nothing is cut off.
  constexpr std::size_t kRoom = 64;
  std::array<char, kRoom> text{};
  static_cast<void>(std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02d", int{date.year()},
                                  unsigned{date.month()}, unsigned{date.day()}, static_cast<int>(time.hours().count()),
                                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count())));
  return text.data();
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
