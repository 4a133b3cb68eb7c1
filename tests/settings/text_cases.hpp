// The edge cases of the settings text reader: each text with the exact error it must give.
// Shared by the unit tests and the fuzzer's seed corpus.
#pragma once

#include <string>
#include <vector>

#include "src/settings/json.hpp"

namespace corvane::testing {

// One row of the table: a short case name, the settings text fed to the reader, and the exact
// error display the reader must produce for it.
struct TextCase {
  // Case label, unique within the list, for naming the unit test or seed file.
  std::string name;
  // Raw input, which may hold bytes that are not valid UTF-8 or a leading byte order mark.
  std::string text;
  std::string error;  // full display text
};

// The default pretty text with the first `from` replaced by `to`.
inline std::string default_text_with(const std::string& from, const std::string& to) {
  // Each call renders the default settings anew, so every case starts from the same pretty layout
  // that the expected line and column numbers in the table assume.
  std::string text = settings_to_pretty_json(default_settings());
  // Only the first match of `from` is replaced; for example "\"paused\"" appears once, so
  // key_case_matters changes just that key. If `from` is absent, find gives npos and replace
  // throws std::out_of_range, so each pattern must occur in the default pretty text.
  text.replace(text.find(from), from.size(), to);
  return text;
}

// Builds a fresh list on each call, so callers may change their copy freely. Cases run from
// whole-record shape, through field types and the sync_mode forms, to plain JSON syntax; errors
// come out in text order, so first_bad_in_text_order reports watched_dir, not autostart.
inline std::vector<TextCase> settings_text_cases() {
  const std::string pretty = settings_to_pretty_json(default_settings());
  // Columns count the characters consumed on the line, so "" ends at column 0 and "42" at column
  // 2. In the sync_mode line, two spaces plus "sync_mode" in quotes plus ": " take 15 columns, and
  // the 7-character "Local" ends at column 22. Unknown members are skipped, which is why "Paused"
  // leaves paused missing at the brace. A cut-short number is an end-of-input error for a typed
  // field but an invalid number for a skipped one.
  return {
      // the record
      {"empty", "", "EOF while parsing a value at line 1 column 0"},
      {"blanks_only", "   \n ", "EOF while parsing a value at line 2 column 1"},
      {"byte_order_mark", "\xEF\xBB\xBF" + pretty, "expected value at line 1 column 1"},
      {"empty_object", "{}", "missing field `watched_dir` at line 1 column 2"},
      {"capital_variant", default_text_with("\"local\"", "\"Local\""),
       "unknown variant `Local`, expected one of `local`, `cloud`, `sovereign` at line 3 "
       "column 22"},
      {"duplicate_paused",
       default_text_with("  \"paused\": false,\n", "  \"paused\": false,\n  \"paused\": false,\n"),
       "duplicate field `paused` at line 5 column 10"},
      {"missing_autostart", default_text_with(",\n  \"autostart\": false", ""),
       "missing field `autostart` at line 15 column 1"},
      {"trailing_byte", pretty + "\nx", "trailing characters at line 17 column 1"},
      {"key_case_matters", default_text_with("\"paused\"", "\"Paused\""),
       "missing field `paused` at line 16 column 1"},
      {"array_of_six", R"(["","local",false,"22:00","08:00",[]])",
       "invalid length 6, expected struct Settings with 7 elements at line 1 column 37"},
      {"array_of_eight", R"(["","local",false,"22:00","08:00",[],false,1])",
       "trailing characters at line 1 column 44"},
      {"array_trailing_comma", R"(["","local",false,"22:00","08:00",[],false,])",
       "trailing comma at line 1 column 44"},
      {"array_unclosed", R"(["","local",false,"22:00","08:00",[],false)",
       "EOF while parsing a list at line 1 column 42"},
      {"top_string", R"("abc")",
       "invalid type: string \"abc\", expected struct Settings at line 1 column 5"},
      {"top_integer", "42",
       "invalid type: integer `42`, expected struct Settings at line 1 column 2"},
      {"top_null", "null", "invalid type: null, expected struct Settings at line 1 column 4"},
      {"top_garbage", "x", "expected value at line 1 column 1"},
      // field types
      {"paused_integer", R"({"paused":1})",
       "invalid type: integer `1`, expected a boolean at line 1 column 11"},
      {"paused_string", R"({"paused":"yes"})",
       "invalid type: string \"yes\", expected a boolean at line 1 column 15"},
      {"paused_escaped_string", "{\"paused\":\"a\\\"b\\\\c\\td\\u0001\xC3\xA9\\u0301\"}",
       "invalid type: string \"a\\\"b\\\\c\\td\\u{1}\xC3\xA9\\u{301}\", expected a boolean at line "
       "1 column 36"},
      {"blocklist_null", R"({"blocklist":null})",
       "invalid type: null, expected a sequence at line 1 column 17"},
      {"blocklist_element_integer", R"({"blocklist":["a",2]})",
       "invalid type: integer `2`, expected a string at line 1 column 19"},
      {"watched_dir_list", R"({"watched_dir":[]})",
       "invalid type: sequence, expected a string at line 1 column 15"},
      {"watched_dir_map", R"({"watched_dir":{"a":1}})",
       "invalid type: map, expected a string at line 1 column 15"},
      {"watched_dir_float", R"({"watched_dir":-1.5e3})",
       "invalid type: floating point `-1500.0`, expected a string at line 1 column 21"},
      {"watched_dir_true", R"({"watched_dir":true})",
       "invalid type: boolean `true`, expected a string at line 1 column 19"},
      {"first_bad_in_text_order", R"({"watched_dir":1,"autostart":"x"})",
       "invalid type: integer `1`, expected a string at line 1 column 16"},
      // sync_mode shapes
      {"sync_mode_null", R"({"sync_mode":null})", "expected value at line 1 column 14"},
      {"sync_mode_empty_map", R"({"sync_mode":{}})", "expected value at line 1 column 15"},
      {"sync_mode_two_members", R"({"sync_mode":{"cloud":null,"local":null}})",
       "expected value at line 1 column 26"},
      {"sync_mode_key_not_text", R"({"sync_mode":{1:null}})",
       "invalid type: integer `1`, expected variant identifier at line 1 column 15"},
      {"sync_mode_member_not_null", R"({"sync_mode":{"cloud":0}})",
       "invalid type: integer `0`, expected unit at line 1 column 23"},
      {"sync_mode_map_unknown", R"({"sync_mode":{"Cloud":null}})",
       "unknown variant `Cloud`, expected one of `local`, `cloud`, `sovereign` at line 1 "
       "column 21"},
      {"sync_mode_name_decoded", R"({"sync_mode":"clo\"ud"})",
       "unknown variant `clo\"ud`, expected one of `local`, `cloud`, `sovereign` at line 1 "
       "column 22"},
      // JSON syntax
      {"eof_list", "[", "EOF while parsing a list at line 1 column 1"},
      {"eof_object", "{", "EOF while parsing an object at line 1 column 1"},
      {"eof_string", R"({"watched_dir":"abc)", "EOF while parsing a string at line 1 column 19"},
      {"eof_value", R"({"watched_dir":)", "EOF while parsing a value at line 1 column 15"},
      {"expected_colon", R"({"watched_dir" 1})", "expected `:` at line 1 column 16"},
      {"expected_comma_list", R"({"blocklist":["a" "b"]})",
       "expected `,` or `]` at line 1 column 19"},
      {"expected_comma_object", R"({"watched_dir":"" "x":1})",
       "expected `,` or `}` at line 1 column 19"},
      {"expected_ident", R"({"paused":tru})", "expected ident at line 1 column 14"},
      {"expected_value_unknown_member", R"({"x":})", "expected value at line 1 column 6"},
      {"invalid_escape", R"({"watched_dir":"\q"})", "invalid escape at line 1 column 18"},
      {"invalid_hex_digit", R"({"watched_dir":"\u12x4"})", "invalid escape at line 1 column 21"},
      {"eof_in_hex_escape", R"({"watched_dir":"\u12)",
       "EOF while parsing a string at line 1 column 20"},
      {"invalid_number_leading_zero", R"({"paused":01})", "invalid number at line 1 column 12"},
      {"invalid_number_unknown_member", R"({"x":-})", "invalid number at line 1 column 7"},
      {"number_out_of_range", R"({"paused":1e400})", "number out of range at line 1 column 15"},
      {"integer_out_of_range", "{\"paused\":1" + std::string(400, '0') + "}",
       "number out of range at line 1 column 411"},
      {"number_too_small_reads_as_zero", R"({"paused":1e-400})",
       "invalid type: floating point `0.0`, expected a boolean at line 1 column 16"},
      {"negative_number_too_small", R"({"paused":-0.0001e-330})",
       "invalid type: floating point `-0.0`, expected a boolean at line 1 column 22"},
      {"integer_beyond_64_bits", R"({"paused":123456789012345678901234567890})",
       "invalid type: integer `123456789012345678901234567890`, expected a boolean at line 1 "
       "column 40"},
      // A number cut short by the end: a value read for its type and a dropped one differ.
      {"fraction_cut_short", R"({"paused":1.)", "EOF while parsing a value at line 1 column 12"},
      {"fraction_cut_short_unknown_member", R"({"x":1.)", "invalid number at line 1 column 7"},
      {"exponent_cut_short", R"({"paused":1e+)", "EOF while parsing a value at line 1 column 13"},
      {"exponent_cut_short_unknown_member", R"({"x":1e+)", "invalid number at line 1 column 8"},
      {"invalid_utf8_in_text", "{\"watched_dir\":\"\xFF\"}",
       "invalid unicode code point at line 1 column 18"},
      {"control_character", "{\"watched_dir\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 18"},
      {"key_not_string", "{1:2}", "key must be a string at line 1 column 2"},
      {"lone_trailing_surrogate", R"({"watched_dir":"\udc00"})",
       "lone leading surrogate in hex escape at line 1 column 22"},
      {"surrogate_then_other", R"({"watched_dir":"\ud800\u0041"})",
       "lone leading surrogate in hex escape at line 1 column 28"},
      {"surrogate_unpaired", R"({"watched_dir":"\ud800x"})",
       "unexpected end of hex escape at line 1 column 23"},
      {"trailing_comma_object", R"({"watched_dir":"",})", "trailing comma at line 1 column 19"},
      {"trailing_comma_list", R"({"blocklist":["a",]})", "trailing comma at line 1 column 19"},
  };
}

}  // namespace corvane::testing
