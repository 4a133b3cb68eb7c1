// UTC time as text and as a minute of the day. Never local time. Pure functions: any thread.
#pragma once

#include <chrono>
#include <string>

namespace platform::clock {

// How the zero offset is written after the time: "Z" or "+00:00".
enum class UtcMark { z, numeric };

// RFC 3339 in UTC, "2025-03-14T09:26:53.589+00:00": a fraction of 3, 6 or 9 digits, as many as
// the sub-second part needs, and none on a whole second. Times before 1970 included.
std::string rfc3339(std::chrono::system_clock::time_point time, UtcMark mark);

// Minutes since midnight UTC, 0 to 1439; seconds are dropped.
int utc_minute_of_day(std::chrono::system_clock::time_point time);

}  // namespace platform::clock
