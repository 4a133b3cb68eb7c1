/*
 * Checks the settings JSON codec from both ends. The two writers must produce exact compact and
 * pretty texts. The text reader and the value reader must accept the listed shapes and reject the
 * rest with exact error messages, and field and variant names must map to fixed indices and
 * enumerators. The last test sends random records through each writer and back through both
 * readers, so every writer output has to read back to an equal record.
 */
#include "src/settings/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <random>

#include "tests/settings/text_cases.hpp"

namespace corvane {
namespace {

using nlohmann::json;
using testing::default_text_with;

// The exact compact text of default_settings(): members in field order with no blanks; its length,
// 235, is also checked below.
constexpr char kDefaultCompact[] =
    R"({"watched_dir":"","sync_mode":"local","paused":false,"quiet_hours_start":"22:00",)"
    R"("quiet_hours_end":"08:00","blocklist":["**/node_modules/**","**/.git/**",)"
    R"("**/target/**","**/__pycache__/**","**/dist/**","**/.next/**"],"autostart":false})";

// The pretty form has a two-space indent, one member per line, list items on lines of their own
// and no final line feed: 15 line feeds in 297 bytes.
constexpr char kDefaultPretty[] = R"({
  "watched_dir": "",
  "sync_mode": "local",
  "paused": false,
  "quiet_hours_start": "22:00",
  "quiet_hours_end": "08:00",
  "blocklist": [
    "**/node_modules/**",
    "**/.git/**",
    "**/target/**",
    "**/__pycache__/**",
    "**/dist/**",
    "**/.next/**"
  ],
  "autostart": false
})";

TEST(SettingsWriters, DefaultRecordTexts) {
  const Settings d = default_settings();
  EXPECT_EQ(settings_to_json(d), kDefaultCompact);
  EXPECT_EQ(settings_to_json(d).size(), 235u);
  const std::string pretty = settings_to_pretty_json(d);
  EXPECT_EQ(pretty, kDefaultPretty);
  EXPECT_EQ(pretty.size(), 297u);
  EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 15);
  // The pretty text ends at the closing brace; the reader must still accept a final line feed
  // after it (see AcceptedShapes).
  EXPECT_EQ(pretty.back(), '}');
}

TEST(SettingsWriters, EmptyBlocklistAndOtherValues) {
  Settings s = default_settings();
  s.blocklist.clear();
  s.sync_mode = SyncMode::sovereign;
  s.paused = true;
  s.autostart = true;
  // An empty list is written as [] in both forms and is not spread over several lines.
  EXPECT_EQ(
      settings_to_json(s),
      R"({"watched_dir":"","sync_mode":"sovereign","paused":true,"quiet_hours_start":"22:00",)"
      R"("quiet_hours_end":"08:00","blocklist":[],"autostart":true})");
  EXPECT_EQ(settings_to_pretty_json(s), R"({
  "watched_dir": "",
  "sync_mode": "sovereign",
  "paused": true,
  "quiet_hours_start": "22:00",
  "quiet_hours_end": "08:00",
  "blocklist": [],
  "autostart": true
})");
}

TEST(SettingsWriters, TextEscaping) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"a\nb", R"("a\nb")"},
      {std::string("\x01", 1), R"("\u0001")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\x1f\x7f", "\"\\u001f\x7f\""},
      {"\b\t\f\r", R"("\b\t\f\r")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"/home/ü/日本/😀", "\"/home/ü/日本/😀\""},
  };
  for (const auto& c : cases) {
    Settings s = default_settings();
    s.watched_dir = c.in;
    const std::string compact = settings_to_json(s);
    // {"watched_dir": takes 15 bytes (brace 1, quoted name 13, colon 1), so the value's text
    // starts at index 15 of the compact form.
    EXPECT_EQ(compact.substr(15, c.out.size()), c.out) << compact;
    // In the pretty form the value follows the name, a colon and a space, and a comma and line
    // feed end the member because more members follow.
    EXPECT_NE(settings_to_pretty_json(s).find("\"watched_dir\": " + c.out + ",\n"),
              std::string::npos);
  }
}

TEST(SettingsTextReader, EdgeCases) {
  // Each shared case carries the exact error text the reader must return, and every one of them
  // must fail.
  for (const auto& c : testing::settings_text_cases()) {
    auto r = settings_from_text(c.text);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.error) << c.name;
  }
}

TEST(SettingsTextReader, AcceptedShapes) {
  const std::string pretty = kDefaultPretty;
  Settings cloud = default_settings();
  cloud.sync_mode = SyncMode::cloud;
  Settings empty_list = default_settings();
  empty_list.blocklist.clear();
  // An unknown member whose value nests 200000 lists; the text ends in a comma so that the known
  // members can follow it.
  std::string deep = "{\"unknown\":" + std::string(200000, '[') + std::string(200000, ']') + ",";
  auto with_blocklist = [&](const std::string& list) {
    std::string t = pretty;
    // Replaces the default blocklist, from its first [ through its first ], with the given text;
    // no default pattern holds a bracket, so that span is exactly the list.
    t.replace(t.find('['), t.find(']') - t.find('[') + 1, list);
    return t;
  };

  struct Case {
    std::string name, text;
    Settings want;
  };
  // Accepted: blanks before and after, members in any order, the seven fields as a positional
  // array, the variant as a string, as an escaped string or as a map of one name to null, and
  // unknown members of any shape, repeated or differing from a known name only in case, all
  // ignored.
  const Case cases[] = {
      {"final line feed", pretty + "\n", default_settings()},
      {"blanks around", " \t\r\n" + pretty + " \r\n\t", default_settings()},
      {"members in any order",
       R"({"autostart":false,"blocklist":[],"quiet_hours_end":"08:00","quiet_hours_start":"22:00",)"
       R"("paused":false,"sync_mode":"cloud","watched_dir":""})",
       [&] {
         Settings s = cloud;
         s.blocklist.clear();
         return s;
       }()},
      {"array form", R"(["","cloud",false,"22:00","08:00",[],false])",
       [&] {
         Settings s = cloud;
         s.blocklist.clear();
         return s;
       }()},
      {"variant as one-member map", default_text_with("\"local\"", R"({ "cloud" : null })"), cloud},
      {"variant name with escape", default_text_with("\"local\"", R"("cl\u006fud")"), cloud},
      {"unknown members dropped, repeated and nested",
       default_text_with("{\n", R"({"x":1,"x":{"a":[1,-2.5e-3,true,null,"\ud800"]},"Paused":"",)"
                                R"("x":[[],{}],)"),
       default_settings()},
      {"deeply nested unknown member", default_text_with("{", deep), default_settings()},
      {"empty list with blanks", with_blocklist("[ \n ]"), empty_list},
  };
  for (const auto& c : cases) {
    auto r = settings_from_text(c.text);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

TEST(SettingsTextReader, DeepNestingFailsWithoutRecursion) {
  std::string text = "{\"x\":";
  for (int i = 0; i < 200'000; ++i) text += "[{\"k\":";
  // The column is where the text ends: 5 bytes for {"x": plus 6 for each of the 200000 [{"k":
  // gives 1200005. The message names the kind of value still open, a value here and a list below
  // (5 + 1000000).
  EXPECT_EQ(settings_from_text(text).error(), "EOF while parsing a value at line 1 column 1200005");
  const std::string lists = "{\"x\":" + std::string(1'000'000, '[');
  EXPECT_EQ(settings_from_text(lists).error(), "EOF while parsing a list at line 1 column 1000005");
}

TEST(SettingsValueReader, EdgeCases) {
  struct Case {
    const char* value;
    const char* error;
  };
  // nlohmann::json keeps object members sorted by name, so the reader meets them in that order: in
  // {"watched_dir":1,"autostart":"x"} autostart is reached first, and its error is the one
  // reported. A type error is reported ahead of any missing field. Arrays shorter than seven and
  // longer than seven give different length messages.
  const Case cases[] = {
      {"{}", "missing field `watched_dir`"},
      {R"({"watched_dir":"","sync_mode":"local","paused":false,"quiet_hours_start":"",)"
       R"("quiet_hours_end":"","blocklist":[]})",
       "missing field `autostart`"},
      {R"({"Paused":false})", "missing field `watched_dir`"},
      {R"({"paused":1})", "invalid type: integer `1`, expected a boolean"},
      {R"({"paused":-7})", "invalid type: integer `-7`, expected a boolean"},
      {R"({"paused":2.5})", "invalid type: floating point `2.5`, expected a boolean"},
      {R"({"paused":"t\u0000"})", R"(invalid type: string "t\0", expected a boolean)"},
      {R"({"blocklist":null})", "invalid type: null, expected a sequence"},
      {R"({"blocklist":[{}]})", "invalid type: map, expected a string"},
      {R"({"watched_dir":[true]})", "invalid type: sequence, expected a string"},
      {R"({"watched_dir":1,"autostart":"x"})", R"(invalid type: string "x", expected a boolean)"},
      {R"({"sync_mode":null})", "invalid type: null, expected string or map"},
      {R"({"sync_mode":false})", "invalid type: boolean `false`, expected string or map"},
      {R"({"sync_mode":["local"]})", "invalid type: sequence, expected string or map"},
      {R"({"sync_mode":{}})", "invalid value: map, expected map with a single key"},
      {R"({"sync_mode":{"cloud":null,"local":null}})",
       "invalid value: map, expected map with a single key"},
      {R"({"sync_mode":{"cloud":0}})", "invalid type: integer `0`, expected unit"},
      {R"({"sync_mode":{"nope":0}})",
       "unknown variant `nope`, expected one of `local`, `cloud`, `sovereign`"},
      {R"({"sync_mode":"Local"})",
       "unknown variant `Local`, expected one of `local`, `cloud`, `sovereign`"},
      {R"(["","local",false,"22:00","08:00",[]])",
       "invalid length 6, expected struct Settings with 7 elements"},
      {"[]", "invalid length 0, expected struct Settings with 7 elements"},
      {R"(["","local",false,"22:00","08:00",[],false,1])",
       "invalid length 8, expected fewer elements in array"},
      {R"(["",5,false])", "invalid type: integer `5`, expected string or map"},
      {"42", "invalid type: integer `42`, expected struct Settings"},
      {R"("x")", R"(invalid type: string "x", expected struct Settings)"},
      {"null", "invalid type: null, expected struct Settings"},
  };
  for (const auto& c : cases) {
    // json::parse would throw on bad text, so every value here is well-formed JSON whose shape is
    // wrong.
    auto r = settings_from_value(json::parse(c.value));
    ASSERT_FALSE(r.has_value()) << c.value;
    EXPECT_EQ(r.error(), c.error) << c.value;
  }
}

TEST(SettingsValueReader, AcceptedShapes) {
  Settings cloud = default_settings();
  cloud.sync_mode = SyncMode::cloud;
  EXPECT_EQ(settings_from_value(json::parse(kDefaultCompact)), default_settings());
  // The value reader also ignores an extra member and takes the one-member map form of the
  // variant.
  auto value = json::parse(kDefaultCompact);
  value["sync_mode"] = json::parse(R"({"cloud":null})");
  value["extra"] = json::parse(R"([{"deep":[1,2]}])");
  EXPECT_EQ(settings_from_value(value), cloud);
  auto array = json::parse(R"(["","cloud",false,"22:00","08:00",[],false])");
  Settings from_array = cloud;
  from_array.blocklist.clear();
  EXPECT_EQ(settings_from_value(array), from_array);
}

TEST(SettingsFieldNames, IndexAndVariants) {
  const char* fields[] = {"watched_dir",     "sync_mode", "paused",   "quiet_hours_start",
                          "quiet_hours_end", "blocklist", "autostart"};
  // Each field's index is its position in the written order, 0 through 6.
  for (std::size_t i = 0; i < 7; ++i) EXPECT_EQ(settings_field_index(fields[i]), i);
  for (const char* other : {"", "Paused", "paused ", " paused", "blocklists"})
    EXPECT_EQ(settings_field_index(other), std::nullopt) << other;
  // Names match only exactly. The view's length counts, so the embedded NUL is not taken as the
  // end of "paused".
  EXPECT_EQ(settings_field_index(std::string_view("paused\0", 7)), std::nullopt);

  EXPECT_EQ(sync_mode_variant_from_str("local"), SyncMode::local);
  EXPECT_EQ(sync_mode_variant_from_str("cloud"), SyncMode::cloud);
  EXPECT_EQ(sync_mode_variant_from_str("sovereign"), SyncMode::sovereign);
  // Variant names are case-sensitive, and the error lists all three accepted names, even for an
  // empty name.
  EXPECT_EQ(sync_mode_variant_from_str("LOCAL").error(),
            "unknown variant `LOCAL`, expected one of `local`, `cloud`, `sovereign`");
  EXPECT_EQ(sync_mode_variant_from_str("").error(),
            "unknown variant ``, expected one of `local`, `cloud`, `sovereign`");
}

// Random records: texts drawn from every control character, quotes, backslashes, slashes and
// characters beyond ASCII (combining marks, line separators, emoji), lists empty to long.
Settings random_settings(std::mt19937& rng) {
  // Fifty pieces: each of the 32 bytes below 0x20, then 18 printable, structural and multi-byte
  // pieces, built once and kept across calls.
  static const std::vector<std::string> pieces = [] {
    std::vector<std::string> p;
    for (int c = 0; c < 0x20; ++c) p.emplace_back(1, static_cast<char>(c));
    for (const char* s : {"\"", "\\", "/", "\x7f", "a", "Z", " ", "'", "{", "]", ":", ",", "é",
                          "\xCC\x81", "\xE2\x80\xA8", "日本", "😀", "\xEF\xBB\xBF"})
      p.emplace_back(s);
    return p;
  }();
  auto text = [&](std::size_t max_len) {
    std::string s;
    // The length counts pieces, not bytes, so a multi-byte piece can make the string longer than
    // max_len bytes.
    std::size_t len = std::uniform_int_distribution<std::size_t>(0, max_len)(rng);
    for (std::size_t i = 0; i < len; ++i)
      s += pieces[std::uniform_int_distribution<std::size_t>(0, pieces.size() - 1)(rng)];
    return s;
  };
  Settings s;
  // One record in ten gets a directory of up to 5000 pieces; the rest get up to 30.
  s.watched_dir = text(rng() % 10 == 0 ? 5000 : 30);
  s.sync_mode = static_cast<SyncMode>(rng() % 3);
  s.paused = rng() % 2;
  s.quiet_hours_start = text(8);
  s.quiet_hours_end = text(8);
  // One list in four is empty; the others have 0 to 39 entries.
  std::size_t entries = rng() % 4 == 0 ? 0 : rng() % 40;
  for (std::size_t i = 0; i < entries; ++i) s.blocklist.push_back(text(20));
  s.autostart = rng() % 2;
  return s;
}

TEST(SettingsRoundTrip, RandomRecordsReadBackEqual) {
  // A fixed seed draws the same 500 records on every run, so any failure repeats.
  std::mt19937 rng(20240611);
  for (int i = 0; i < 500; ++i) {
    const Settings s = random_settings(rng);
    auto from_pretty = settings_from_text(settings_to_pretty_json(s));
    ASSERT_TRUE(from_pretty.has_value()) << from_pretty.error();
    EXPECT_EQ(*from_pretty, s);
    const std::string compact = settings_to_json(s);
    auto from_compact = settings_from_text(compact);
    ASSERT_TRUE(from_compact.has_value()) << from_compact.error();
    EXPECT_EQ(*from_compact, s);
    // The value reader gets the compact text after nlohmann::json has parsed it, so all three read
    // paths are held to the same records.
    auto from_value = settings_from_value(json::parse(compact));
    ASSERT_TRUE(from_value.has_value()) << from_value.error();
    EXPECT_EQ(*from_value, s);
  }
}

}  // namespace
}  // namespace corvane
