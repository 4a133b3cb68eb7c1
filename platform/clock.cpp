#include "platform/clock.hpp"

#include <fmt/chrono.h>

#include <iterator>

namespace platform::clock {

std::string rfc3339(std::chrono::system_clock::time_point time, UtcMark mark) {
  using namespace std::chrono;
  // Floor, not truncation: before 1970 the fraction still counts up from the whole second.
  const auto whole = floor<seconds>(time);
  const auto nanos = duration_cast<nanoseconds>(time - whole).count();
  // fmt's own time_point formatter uses local time; gmtime keeps it UTC.
  std::string out =
      fmt::format("{:%Y-%m-%dT%H:%M:%S}", fmt::gmtime(system_clock::to_time_t(whole)));
  if (nanos != 0) {
    const int digits = nanos % 1'000'000 == 0 ? 3 : nanos % 1'000 == 0 ? 6 : 9;
    const auto value = digits == 3 ? nanos / 1'000'000 : digits == 6 ? nanos / 1'000 : nanos;
    fmt::format_to(std::back_inserter(out), ".{:0{}}", value, digits);
  }
  out += mark == UtcMark::z ? "Z" : "+00:00";
  return out;
}

int utc_minute_of_day(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  return static_cast<int>(duration_cast<minutes>(time - floor<days>(time)).count());
}

}  // namespace platform::clock
