/*
 * Tests the UTC date and time helpers and the logger's time stamp while TZ names a zone far from
 * UTC, so any use of local time would show up as a shifted hour or day. The FarZone fixture sets
 * TZ before each test and restores it afterwards. The `at` helper builds exact instants from a
 * calendar date plus an offset, and the tests compare `rfc3339` and `utc_minute_of_day` against
 * hand-written results, including instants before 1970.
 */
#include "platform/clock.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/log.hpp"

namespace platform::clock {
namespace {

using std::chrono::system_clock;
using namespace std::chrono_literals;

// Adds an offset that may be negative or longer than a day to midnight of `day`. For example,
// 1970-01-01 with -1ns lands one nanosecond before the epoch. `duration_cast` truncates toward
// zero to the clock's tick.
system_clock::time_point at(std::chrono::year_month_day day, std::chrono::nanoseconds since) {
  return std::chrono::sys_days(day) + std::chrono::duration_cast<system_clock::duration>(since);
}

// Sets TZ to a zone far from UTC for the test's life, so that local time would show.
class FarZone : public ::testing::Test {
 protected:
  void SetUp() override {
    // Keeps any earlier TZ so TearDown can restore it; an unset TZ stays an empty optional and is
    // unset again afterwards, not set to an empty string.
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
    setenv("TZ", "FAR-14", 1);  // 14 hours east of UTC
    // `tzset` makes the C library reread TZ; without it, code that has already read the zone could
    // keep the old one.
    tzset();
  }
  void TearDown() override {
    if (saved_)
      setenv("TZ", saved_->c_str(), 1);
    else
      unsetenv("TZ");
    // Rereads TZ after the restore so later tests see the original zone.
    tzset();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(FarZone, Rfc3339IsUtcWithTheFractionTheTimeNeeds) {
  using std::chrono::year, std::chrono::January, std::chrono::December, std::chrono::March;
  // Both `UtcMark` forms are used, and the fraction has as many digits as the instant needs: none
  // for whole seconds, then 3, 6 or 9 digits.
  const struct {
    system_clock::time_point time;
    UtcMark mark;
    const char* text;
  } cases[] = {
      {at(year(2025) / March / 14, 9h + 26min + 53s), UtcMark::numeric,
       "2025-03-14T09:26:53+00:00"},
      {at(year(2025) / March / 14, 9h + 26min + 53s + 589ms), UtcMark::z,
       "2025-03-14T09:26:53.589Z"},
      {at(year(2025) / March / 14, 23h + 59min + 59s + 1us), UtcMark::numeric,
       "2025-03-14T23:59:59.000001+00:00"},
      {at(year(2025) / March / 14, 1ns), UtcMark::z, "2025-03-14T00:00:00.000000001Z"},
      // Before 1970 the fraction counts up from the earlier whole second.
      {at(year(1970) / January / 1, -1ns), UtcMark::numeric, "1969-12-31T23:59:59.999999999+00:00"},
      {at(year(1969) / December / 31, 23h + 59min + 59s + 500ms), UtcMark::z,
       "1969-12-31T23:59:59.500Z"},
      {at(year(1700) / March / 1, 0ns), UtcMark::numeric, "1700-03-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(rfc3339(c.time, c.mark), c.text);
}

TEST_F(FarZone, MinuteOfTheDayIsUtcAlsoBefore1970) {
  using std::chrono::year, std::chrono::January, std::chrono::December;
  EXPECT_EQ(utc_minute_of_day(at(year(2025) / January / 1, 0ns)), 0);
  EXPECT_EQ(utc_minute_of_day(at(year(2025) / January / 1, 23h + 59min + 59s)), 1439);
  EXPECT_EQ(utc_minute_of_day(at(year(2025) / January / 1, 8h + 30s)), 480);
  // 22h + 1min gives 22 × 60 + 1 = 1321; the 999 ms are dropped, even though the instant lies
  // before the epoch.
  EXPECT_EQ(utc_minute_of_day(at(year(1969) / December / 31, 22h + 1min + 999ms)), 1321);
  // One nanosecond before the epoch is 23:59:59.999999999 on 1969-12-31, so the minute must round
  // down to 1439, not toward zero.
  EXPECT_EQ(utc_minute_of_day(at(year(1970) / January / 1, -1ns)), 1439);
}

// The logger stamps its lines with the same UTC text, whole seconds and "Z".
TEST_F(FarZone, LogLinesAreStampedInUtc) {
  log::set_filter("info");
  auto stamp = [] {
    // Floors to whole seconds so the text has the same form and length as the logger's stamp.
    return rfc3339(std::chrono::floor<std::chrono::seconds>(system_clock::now()), UtcMark::z);
  };
  ::testing::internal::CaptureStderr();
  const std::string before = stamp();
  log::info("clock_test", "stamped");
  const std::string after = stamp();
  const std::string line = ::testing::internal::GetCapturedStderr();
  ASSERT_GT(line.size(), before.size() + 1) << line;
  // Assumes a single leading character before the stamp, and a stamp exactly as long as `before`.
  const std::string written = line.substr(1, before.size());
  // Plain string comparison orders these stamps by time, because they have the same fixed width.
  // Bracketing the write between `before` and `after` tolerates a second boundary passing during
  // the write.
  EXPECT_LE(before, written) << line;
  EXPECT_LE(written, after) << line;
  EXPECT_EQ(written.back(), 'Z') << line;
}

}  // namespace
}  // namespace platform::clock
