/*
 * Tests the watcher's filter helpers. parse_hhmm turns "H:M" text into minutes since midnight,
 * in_quiet_hours tests a minute against a start and end window that may wrap past midnight, and
 * compile_blocklist builds a matcher from glob patterns that blocklist_matches applies to whole
 * paths. Each test traces accepted and rejected inputs with their exact results.
 */
#include "src/watcher/filters.hpp"

#include <gtest/gtest.h>

#include "src/settings/settings.hpp"

namespace corvane {
namespace {

// The result is hours × 60 + minutes: "22:00" gives 1320 and "7:5" gives 425. One plus sign and
// leading zeros are allowed per part, and text after a second colon is ignored, so "12:30:99"
// gives 750.
TEST(ParseHhmm, ReadsValidTimes) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"22:00", 1320}, {"7:5", 425},      {"+07:+05", 425}, {"0007:0005", 425}, {"00:00", 0},
      {"23:59", 1439}, {"12:30:99", 750}, {"12:30:", 750},  {"12:30:x:", 750},
  };
  for (const auto& [text, minute] : cases) EXPECT_EQ(parse_hhmm(text), minute) << text;
}

// Rejected inputs: a missing part, hour 24 or more, minute 60 or more, a minus sign, surrounding
// blanks, a doubled plus, an hour that overflows 32 bits, and a non-ASCII digit.
TEST(ParseHhmm, GivesNothingForInvalidTimes) {
  for (const char* text : {"", "12", ":30", "12:", "24:00", "12:60", "-1:00", " 7:00", "07:00 ",
                           "+:00", "7h:00", "4294967296:00", "++7:00", "7:٣"})
    EXPECT_EQ(parse_hhmm(text), std::nullopt) << text;
}

// The window is start inclusive, end exclusive. With 1320..420 it wraps: 1320, 0 and 419 are
// quiet, while 420 and 1319 are not. With 480..1020 it is plain. The final loop shows that equal
// start and end make an empty window.
TEST(InQuietHours, HandlesPlainWrappingAndEmptyWindows) {
  const struct {
    uint32_t start, end, now;
    bool quiet;
  } cases[] = {
      {1320, 420, 1320, true},  {1320, 420, 1410, true},  {1320, 420, 0, true},
      {1320, 420, 419, true},   {1320, 420, 420, false},  {1320, 420, 600, false},
      {1320, 420, 1319, false}, {480, 1020, 480, true},   {480, 1020, 1019, true},
      {480, 1020, 479, false},  {480, 1020, 1020, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(in_quiet_hours(c.start, c.end, c.now), c.quiet)
        << c.start << "-" << c.end << " at " << c.now;
  for (uint32_t m = 0; m < 1440; ++m) EXPECT_FALSE(in_quiet_hours(600, 600, m)) << m;
}

TEST(CompileBlocklist, SkipsBlankEntriesAndCompilesTheRestAsWritten) {
  // Entries made only of whitespace, including no-break and ideographic spaces, are skipped,
  // leaving one matcher. "*.tmp" matches at any depth because the star crosses slashes, but it
  // must match the whole path and is case-sensitive.
  auto list = compile_blocklist({"", "   ", "\t\u00a0\u3000", "*.tmp"});
  ASSERT_TRUE(list) << list.error().chain();
  EXPECT_EQ((*list)->size(), 1u);
  EXPECT_TRUE(blocklist_matches(**list, "/n/a.tmp"));
  EXPECT_TRUE(blocklist_matches(**list, "/n/sub/b.tmp"));
  EXPECT_FALSE(blocklist_matches(**list, "/n/a.tmp.md"));
  EXPECT_FALSE(blocklist_matches(**list, "/n/A.TMP"));

  // Not trimmed: a leading blank must be matched too.
  auto blank_led = compile_blocklist({" *.tmp"});
  ASSERT_TRUE(blank_led);
  EXPECT_FALSE(blocklist_matches(**blank_led, "/n/a.tmp"));
  // The kept blank is part of the pattern, so only a path starting with a space matches; the star
  // then spans "/n/a".
  EXPECT_TRUE(blocklist_matches(**blank_led, " /n/a.tmp"));

  // An empty list compiles and matches nothing.
  auto empty = compile_blocklist({});
  ASSERT_TRUE(empty);
  EXPECT_FALSE(blocklist_matches(**empty, "/n/a.tmp"));
}

// Compilation stops at "[abc", so "{x" is never reached. The error message names the entry, and
// chain() appends the cause after ": ".
TEST(CompileBlocklist, StopsAtTheFirstRejectedEntry) {
  auto list = compile_blocklist({"*.tmp", "[abc", "{x"});
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message(), "invalid glob: [abc");
  EXPECT_EQ(list.error().chain(),
            "invalid glob: [abc: unclosed character class: \"[\" without its \"]\"");

  // Each bad pattern (a reversed range, an unclosed brace, a stray closing brace) yields exactly
  // two texts: the entry message and its cause.
  for (const char* bad : {"[z-a]", "{x", "x}"}) {
    auto r = compile_blocklist({bad});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message(), std::string("invalid glob: ") + bad);
    EXPECT_EQ(r.error().texts().size(), 2u) << r.error().chain();
  }
}

TEST(CompileBlocklist, TheDefaultListBlocksBuildAndToolFolders) {
  auto list = compile_blocklist(default_settings().blocklist);
  ASSERT_TRUE(list);
  for (const char* blocked : {"/n/web/node_modules/x.js", "/n/.git/config", "/n/r/target/debug/a",
                              "/n/__pycache__/m.pyc", "/n/dist/a.js", "/n/app/.next/b"})
    EXPECT_TRUE(blocklist_matches(**list, blocked)) << blocked;
  for (const char* passed : {"/n/dist", "/n/.git", "/n/distant/a", "/n/a.md", "/n/.gitignore"})
    EXPECT_FALSE(blocklist_matches(**list, passed)) << passed;
}

// Only the forward slash separates components: the backslash pattern does not match
// "C:/Notes/a.log", and "Notes2" is not "Notes".
TEST(CompileBlocklist, PatternsNamePathsWithForwardSlashesOnly) {
  auto list = compile_blocklist({"/home/u/Notes/*.log", "C:\\Notes\\*.log"});
  ASSERT_TRUE(list);
  EXPECT_TRUE(blocklist_matches(**list, "/home/u/Notes/a.log"));
  EXPECT_TRUE(blocklist_matches(**list, "/home/u/Notes/sub/b.log"));
  EXPECT_FALSE(blocklist_matches(**list, "/home/u/Notes2/a.log"));
  EXPECT_FALSE(blocklist_matches(**list, "C:/Notes/a.log"));
}

}  // namespace
}  // namespace corvane
