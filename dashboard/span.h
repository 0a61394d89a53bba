#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace fwu::dashboard {

// The spans the page offers, counted back from now, in UTC as the records keep their times:
//   "shift": the last 8 hours. Lines run their shifts at different hours, and a fixed clock rule would cut a
//            running shift in two at the wrong time on most of them; the last 8 hours always hold the shift
//            under way, and the hour chart shows where it began;
//   "today": since midnight UTC;
//   "week":  the last 7 days.
// The start in the form `records --since` takes ("2025-03-04T13:05:09"), or nothing for a name not offered.
std::optional<std::string> SpanStart(const std::string& span, std::chrono::system_clock::time_point now);

}  // namespace fwu::dashboard
