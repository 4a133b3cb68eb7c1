/*
 * Tests for the shared application state and the settings record. AppState keeps a bounded list of
 * recent flags, newest first, and hands out copies, while update_settings applies a callback and
 * returns the resulting settings by value. serialize_flag and recent_flags_to_json write flags as
 * compact JSON with fields in declaration order and exact string escaping. The default settings
 * record is checked field by field.
 */
#include "src/state.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Fills flag_type, card_id, scope, fired_at and event_path in that order, the same order the JSON
// output uses; only the path varies between test flags.
Flag activity(std::string path) {
  return Flag{"activity", "", "", "2026-01-01T00:00:00+00:00", path};
}

// Pushes /p/1 through /p/51, one more than the cap of fifty. New flags go to the front and the
// oldest falls off the back, so /p/1 is dropped, /p/51 is first and /p/2 is last.
TEST(AppState, KeepsTheFiftyNewestFlagsNewestFirst) {
  AppState state(default_settings());
  // A state with no flags serializes as an empty JSON array.
  EXPECT_EQ(recent_flags_to_json(state.recent_flags()), "[]");
  for (int i = 1; i <= 51; ++i) state.push_flag(activity("/p/" + std::to_string(i)));
  auto flags = state.recent_flags();
  ASSERT_EQ(flags.size(), MAX_RECENT_FLAGS);
  EXPECT_EQ(flags.front().event_path, "/p/51");
  EXPECT_EQ(flags.back().event_path, "/p/2");
}

TEST(AppState, CopiesAreIndependentOfLaterChanges) {
  AppState state(default_settings());
  state.push_flag(activity("/a"));
  // recent_flags returns a copy, so the later push of /b leaves it at one element.
  auto flags = state.recent_flags();
  state.push_flag(activity("/b"));
  EXPECT_EQ(flags.size(), 1u);

  Settings mine = default_settings();
  mine.watched_dir = "/home/u/notes";
  // The callback replaces the whole record, and the return value is the record after the change,
  // compared here with `mine`.
  auto after = state.update_settings([&](Settings& s) { s = mine; });
  EXPECT_EQ(after, mine);
  mine.watched_dir = "/elsewhere";
  EXPECT_EQ(state.settings_snapshot().watched_dir, "/home/u/notes");

  auto paused = state.update_settings([](Settings& s) { s.paused = true; });
  EXPECT_TRUE(paused.paused);
  // Setting paused when it is already true still succeeds and returns the paused record.
  EXPECT_TRUE(state.update_settings([](Settings& s) { s.paused = true; }).paused);
  EXPECT_FALSE(after.paused);  // an earlier copy stays as it was
}

TEST(FlagJson, EscapesExactly) {
  struct Case {
    std::string path;
    std::string json;
  } cases[] = {
      {"C:\\Users\\a.txt", R"("C:\\Users\\a.txt")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/é→", "\"\x7f/é→\""},
  };
  for (const auto& c : cases) {
    std::string out;
    // serialize_flag writes into the string it is given, so each case starts from an empty string.
    serialize_flag(out, Flag{"activity", "", "", "t", c.path});
    EXPECT_EQ(out,
              R"({"flag_type":"activity","card_id":"","scope":"","fired_at":"t","event_path":)" +
                  c.json + "}")
        << c.path;
  }
  // The list form joins flag objects with a bare comma inside brackets, with no spaces.
  EXPECT_EQ(recent_flags_to_json({Flag{"a", "b", "c", "d", "e"}, Flag{"f", "", "", "", ""}}),
            R"([{"flag_type":"a","card_id":"b","scope":"c","fired_at":"d","event_path":"e"},)"
            R"({"flag_type":"f","card_id":"","scope":"","fired_at":"","event_path":""}])");
}

TEST(Settings, DefaultRecord) {
  Settings d = default_settings();
  EXPECT_EQ(d.watched_dir, "");
  EXPECT_EQ(d.sync_mode, SyncMode::local);
  EXPECT_FALSE(d.paused);
  EXPECT_EQ(d.quiet_hours_start, "22:00");
  EXPECT_EQ(d.quiet_hours_end, "08:00");
  EXPECT_FALSE(d.autostart);
  EXPECT_EQ(d.blocklist,
            (std::vector<std::string>{"**/node_modules/**", "**/.git/**", "**/target/**",
                                      "**/__pycache__/**", "**/dist/**", "**/.next/**"}));
  // Clearing a copy's blocklist must not reach later calls: default_settings builds a new record
  // each time.
  Settings e = default_settings();
  e.blocklist.clear();
  EXPECT_EQ(default_settings(), d);
}

}  // namespace
}  // namespace corvane
