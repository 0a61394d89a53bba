/*
 * Writes a system_clock moment as UTC text to the second, from the calendar day it falls in and
 * the time since that day's midnight.
 */
#include "station/record_time.h"

#include <array>
#include <cstdio>

namespace fwu::station {

std::string IsoTime(std::chrono::system_clock::time_point moment) {
  using namespace std::chrono;
  // floor rounds toward the past, so even a moment before 1970 leaves a non-negative time within
  // its day.
  const auto day = floor<days>(moment);
  const year_month_day date{day};
  const hh_mm_ss time{floor<seconds>(moment - day)};
  std::array<char, 32> text{};
  static_cast<void>(std::snprintf(text.data(), text.size(), "%04d-%02u-%02uT%02d:%02d:%02dZ",
                                  static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                                  static_cast<unsigned>(date.day()), static_cast<int>(time.hours().count()),
                                  static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count())));
  return text.data();
}

}  // namespace fwu::station
