#pragma once

#include <chrono>
#include <string>

namespace fwu::station {

// A moment as the records write it: UTC to the second, "2025-03-04T13:05:09Z".
std::string IsoTime(std::chrono::system_clock::time_point moment);

}  // namespace fwu::station
