#include "src/settings/json.hpp"

#include <fmt/format.h>
#include <locale.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "platform/text/quoted.hpp"
#include "platform/text/unicode.hpp"
#include "src/state.hpp"

namespace corvane {
namespace {

constexpr std::array<std::string_view, kSettingsFieldCount> kFieldNames = {
    "watched_dir",     "sync_mode", "paused",   "quiet_hours_start",
    "quiet_hours_end", "blocklist", "autostart"};

enum Field : std::size_t {
  kWatchedDir,
  kSyncMode,
  kPaused,
  kQuietHoursStart,
  kQuietHoursEnd,
  kBlocklist,
  kAutostart,
};

constexpr std::array<std::pair<std::string_view, SyncMode>, 3> kSyncModes = {{
    {"local", SyncMode::local},
    {"cloud", SyncMode::cloud},
    {"sovereign", SyncMode::sovereign},
}};

// ---- message forms ------------------------------------------------------------------------------

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string missing_field(std::size_t field) {
  return fmt::format("missing field `{}`", kFieldNames[field]);
}

std::string duplicate_field(std::size_t field) {
  return fmt::format("duplicate field `{}`", kFieldNames[field]);
}

constexpr std::string_view kSingleKeyMap = "invalid value: map, expected map with a single key";

std::string found_string(std::string_view decoded) {
  std::string out = "string ";
  platform::text::append_quoted(out, decoded);
  return out;
}

std::string found_float(double value) {
  std::string digits = fmt::format("{}", value);
  // Keep a float recognisable as one: "1.0", not "1".
  if (std::isfinite(value) && digits.find_first_of(".e") == std::string::npos) digits += ".0";
  return fmt::format("floating point `{}`", digits);
}

// ---- writing
// -------------------------------------------------------------------------------------

enum class Layout { compact, pretty };

void append_settings(std::string& out, const Settings& s, Layout layout) {
  const bool pretty = layout == Layout::pretty;
  auto key = [&](std::size_t field) {
    out += field == 0 ? (pretty ? "\n  " : "") : (pretty ? ",\n  " : ",");
    append_json_string(out, kFieldNames[field]);
    out += pretty ? ": " : ":";
  };
  auto boolean = [&](bool b) { out += b ? "true" : "false"; };

  out.push_back('{');
  key(kWatchedDir);
  append_json_string(out, s.watched_dir);
  key(kSyncMode);
  append_json_string(out, sync_mode_name(s.sync_mode));
  key(kPaused);
  boolean(s.paused);
  key(kQuietHoursStart);
  append_json_string(out, s.quiet_hours_start);
  key(kQuietHoursEnd);
  append_json_string(out, s.quiet_hours_end);
  key(kBlocklist);
  out.push_back('[');
  for (std::size_t i = 0; i < s.blocklist.size(); ++i) {
    if (i) out.push_back(',');
    if (pretty) out += "\n    ";
    append_json_string(out, s.blocklist[i]);
  }
  if (pretty && !s.blocklist.empty()) out += "\n  ";
  out.push_back(']');
  key(kAutostart);
  boolean(s.autostart);
  if (pretty) out.push_back('\n');
  out.push_back('}');
}

std::size_t estimated_size(const Settings& s) {
  std::size_t n =
      256 + s.watched_dir.size() + s.quiet_hours_start.size() + s.quiet_hours_end.size();
  for (const auto& p : s.blocklist) n += p.size() + 8;
  return n;
}

// ---- reading from text
// ---------------------------------------------------------------------------

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Decimal number text to double without regard to the process locale.
double parse_double(const std::string& text) {
  static locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(text.c_str(), nullptr, c_locale);
}

// Walks the bytes once. Every failing step records one message and the byte index of the point
// its position names, and returns false; the first failure ends the reading.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}

  std::expected<Settings, std::string> read() {
    Settings settings;
    if (read_record(settings)) {
      skip_blanks();
      if (!at_end()) fail_peek("trailing characters");
    }
    if (failed_) return std::unexpected(display_error());
    return settings;
  }

 private:
  // Record errors carry no position until the reader has finished the record around them.
  static constexpr std::size_t kUnplaced = static_cast<std::size_t>(-1);

  bool at_end() const { return i_ >= s_.size(); }
  char peek() const { return s_[i_]; }

  void skip_blanks() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
      ++i_;
    }
  }

  bool fail_at(std::string message, std::size_t at) {
    failed_ = true;
    message_ = std::move(message);
    at_ = at;
    return false;
  }
  // At the reader's position: after the bytes it has consumed.
  bool fail_here(std::string message) { return fail_at(std::move(message), i_); }
  // Just after the byte the reader looked at without consuming it (or at the end).
  bool fail_peek(std::string message) {
    return fail_at(std::move(message), std::min(s_.size(), i_ + 1));
  }
  bool fail_unplaced(std::string message) { return fail_at(std::move(message), kUnplaced); }

  std::string display_error() const {
    const std::size_t at = at_ == kUnplaced ? i_ : at_;
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < at; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    return fmt::format("{} at line {} column {}", message_, line, at - line_start);
  }

  // ---- the record ----

  bool read_record(Settings& out) {
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing a value");
    const char c = peek();
    if (c != '[' && c != '{') return invalid_type_here("struct Settings");
    ++i_;
    const bool ok = c == '[' ? read_record_elements(out) : read_record_members(out);
    if (ok) return c == '[' ? end_list() : end_object();
    if (at_ == kUnplaced) {
      // The record's own error is placed where the reader stands once it has tried to close
      // the record; whatever closing finds is not reported.
      const std::string message = std::move(message_);
      if (c == '[')
        end_list();
      else
        end_object();
      fail_at(message, i_);
    }
    return false;
  }

  bool read_record_members(Settings& out) {
    std::array<bool, kSettingsFieldCount> seen{};
    bool first = true;
    std::string key;
    for (;;) {
      bool has_key = false;
      if (!next_key(first, key, has_key)) return false;
      if (!has_key) break;
      const auto field = settings_field_index(key);
      if (field && seen[*field]) return fail_unplaced(duplicate_field(*field));
      if (!object_colon()) return false;
      if (field) {
        if (!read_field(*field, out)) return false;
        seen[*field] = true;
      } else if (!skip_value()) {
        return false;
      }
    }
    for (std::size_t f = 0; f < kSettingsFieldCount; ++f)
      if (!seen[f]) return fail_unplaced(missing_field(f));
    return true;
  }

  bool read_record_elements(Settings& out) {
    bool first = true;
    for (std::size_t f = 0; f < kSettingsFieldCount; ++f) {
      bool has_element = false;
      if (!next_element(first, has_element)) return false;
      if (!has_element) return fail_unplaced(invalid_length(f, "struct Settings with 7 elements"));
      if (!read_field(f, out)) return false;
    }
    return true;
  }

  bool read_field(std::size_t field, Settings& out) {
    switch (field) {
      case kWatchedDir:
        return read_string(out.watched_dir, "a string");
      case kSyncMode:
        return read_sync_mode(out.sync_mode);
      case kPaused:
        return read_bool(out.paused);
      case kQuietHoursStart:
        return read_string(out.quiet_hours_start, "a string");
      case kQuietHoursEnd:
        return read_string(out.quiet_hours_end, "a string");
      case kBlocklist:
        return read_string_list(out.blocklist);
      case kAutostart:
        return read_bool(out.autostart);
    }
    return false;
  }

  // ---- structure ----

  // Before a member: a comma unless first, then a key (has_key) or the closing brace (left
  // unread).
  bool next_key(bool& first, std::string& key, bool& has_key) {
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing an object");
    char c = peek();
    if (c == '}') return true;
    if (c == ',' && !first) {
      ++i_;
      skip_blanks();
    } else if (first) {
      first = false;
    } else {
      return fail_peek("expected `,` or `}`");
    }
    if (at_end()) return fail_peek("EOF while parsing a value");
    c = peek();
    if (c == '}') return fail_peek("trailing comma");
    if (c != '"') return fail_peek("key must be a string");
    ++i_;
    if (!read_string_body(key)) return false;
    has_key = true;
    return true;
  }

  // Before an element: a comma unless first, then an element (has_element) or the closing
  // bracket (left unread).
  bool next_element(bool& first, bool& has_element) {
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing a list");
    char c = peek();
    if (c == ']') return true;
    if (c == ',' && !first) {
      ++i_;
      skip_blanks();
    } else if (first) {
      first = false;
    } else {
      return fail_peek("expected `,` or `]`");
    }
    if (at_end()) return fail_peek("EOF while parsing a value");
    if (peek() == ']') return fail_peek("trailing comma");
    has_element = true;
    return true;
  }

  bool object_colon() {
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing an object");
    if (peek() != ':') return fail_peek("expected `:`");
    ++i_;
    return true;
  }

  bool end_object() {
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing an object");
    const char c = peek();
    if (c == '}') {
      ++i_;
      return true;
    }
    return fail_peek(c == ',' ? "trailing comma" : "trailing characters");
  }

  bool end_list() {
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing a list");
    const char c = peek();
    if (c == ']') {
      ++i_;
      return true;
    }
    if (c == ',') {
      ++i_;
      skip_blanks();
      if (!at_end() && peek() == ']') return fail_peek("trailing comma");
    }
    return fail_peek("trailing characters");
  }

  // ---- field readers ----

  bool read_string(std::string& out, std::string_view expected) {
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing a value");
    if (peek() != '"') return invalid_type_here(expected);
    ++i_;
    return read_string_body(out);
  }

  bool read_bool(bool& out) {
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing a value");
    switch (peek()) {
      case 't':
        ++i_;
        out = true;
        return ident("rue");
      case 'f':
        ++i_;
        out = false;
        return ident("alse");
      default:
        return invalid_type_here("a boolean");
    }
  }

  bool read_string_list(std::vector<std::string>& out) {
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing a value");
    if (peek() != '[') return invalid_type_here("a sequence");
    ++i_;
    out.clear();
    bool first = true;
    for (;;) {
      bool has_element = false;
      if (!next_element(first, has_element)) return false;
      if (!has_element) break;
      if (!read_string(out.emplace_back(), "a string")) return false;
    }
    return end_list();
  }

  // A name in a JSON text, or an object of one member: the name and null.
  bool read_sync_mode(SyncMode& out) {
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing a value");
    const char c = peek();
    if (c != '"' && c != '{') return fail_peek("expected value");
    ++i_;
    if (c == '"') return read_string_body(scratch_) && mode_from_name(scratch_, out);

    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing a value");
    if (peek() != '"') return invalid_type_here("variant identifier");
    ++i_;
    if (!read_string_body(scratch_) || !mode_from_name(scratch_, out)) return false;
    if (!object_colon()) return false;
    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing a value");
    if (peek() != 'n') return invalid_type_here("unit");
    ++i_;
    if (!ident("ull")) return false;
    skip_blanks();
    if (at_end()) return fail_here("EOF while parsing an object");
    // Placed before the offending byte, not after it.
    if (peek() != '}') return fail_here("expected value");
    ++i_;
    return true;
  }

  bool mode_from_name(std::string_view name, SyncMode& out) {
    auto mode = sync_mode_variant_from_str(name);
    if (!mode) return fail_here(std::move(mode.error()));
    out = *mode;
    return true;
  }

  // Reads the value that stands where another was expected, then fails with the invalid-type
  // message naming it. A list or an object is named without being read.
  bool invalid_type_here(std::string_view expected) {
    std::string found;
    switch (at_end() ? '\0' : peek()) {
      case 'n':
        ++i_;
        if (!ident("ull")) return false;
        found = "null";
        break;
      case 't':
        ++i_;
        if (!ident("rue")) return false;
        found = "boolean `true`";
        break;
      case 'f':
        ++i_;
        if (!ident("alse")) return false;
        found = "boolean `false`";
        break;
      case '-':
      case '0' ... '9':
        if (!read_number(found)) return false;
        break;
      case '"':
        ++i_;
        if (!read_string_body(scratch_)) return false;
        found = found_string(scratch_);
        break;
      case '[':
        found = "sequence";
        break;
      case '{':
        found = "map";
        break;
      default:
        return fail_peek("expected value");
    }
    return fail_here(invalid_type(found, expected));
  }

  bool ident(std::string_view rest) {
    for (char expected : rest) {
      if (at_end()) return fail_here("EOF while parsing a value");
      if (s_[i_++] != expected) return fail_here("expected ident");
    }
    return true;
  }

  // A number that stands in the place of another value; `found` names it.
  bool read_number(std::string& found) {
    const std::size_t start = i_;
    if (peek() == '-') ++i_;
    if (at_end()) return fail_here("EOF while parsing a value");
    const char lead = s_[i_++];
    if (lead == '0') {
      if (!at_end() && is_digit(peek())) return fail_peek("invalid number");
    } else if (lead >= '1' && lead <= '9') {
      while (!at_end() && is_digit(peek())) ++i_;
    } else {
      return fail_here("invalid number");
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      ++i_;
      const std::size_t digits = i_;
      while (!at_end() && is_digit(peek())) ++i_;
      if (i_ == digits) return fail_peek(at_end() ? "EOF while parsing a value" : "invalid number");
      is_float = true;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end()) return fail_here("EOF while parsing a value");
      if (!is_digit(s_[i_++])) return fail_here("invalid number");
      while (!at_end() && is_digit(peek())) ++i_;
      is_float = true;
    }
    const std::string text(s_.substr(start, i_ - start));
    const double value = parse_double(text);
    if (std::isinf(value)) return fail_here("number out of range");
    if (is_float) {
      found = found_float(value);
    } else {
      // An integer is named by its digits; zero has no sign.
      found = fmt::format("integer `{}`", text == "-0" ? "0" : text);
    }
    return true;
  }

  // After the opening quote: decodes up to and past the closing quote.
  bool read_string_body(std::string& out) {
    out.clear();
    for (;;) {
      const std::size_t start = i_;
      while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      out.append(s_, start, i_ - start);
      if (at_end()) return fail_here("EOF while parsing a string");
      const char c = s_[i_++];
      if (c == '"') {
        if (!platform::text::is_valid_utf8(out)) return fail_here("invalid unicode code point");
        return true;
      }
      if (c != '\\')
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (!read_escape(out)) return false;
    }
  }

  bool read_escape(std::string& out) {
    if (at_end()) return fail_here("EOF while parsing a string");
    switch (s_[i_++]) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        return read_unicode_escape(out);
      default:
        return fail_here("invalid escape");
    }
  }

  bool hex_escape(char32_t& out) {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      return fail_here("EOF while parsing a string");
    }
    out = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = platform::text::hex_value(s_[i_++]);
      if (v < 0) return fail_here("invalid escape");
      out = (out << 4) | static_cast<char32_t>(v);
    }
    return true;
  }

  // After "\u": one code point, or a pair of surrogate escapes; lone surrogates fail.
  bool read_unicode_escape(std::string& out) {
    char32_t first = 0;
    if (!hex_escape(first)) return false;
    if (first >= 0xDC00 && first <= 0xDFFF)
      return fail_here("lone leading surrogate in hex escape");
    if (first < 0xD800 || first > 0xDBFF) {
      platform::text::append_utf8(out, first);
      return true;
    }
    for (char expected : {'\\', 'u'}) {
      if (at_end()) return fail_here("EOF while parsing a string");
      if (s_[i_++] != expected) return fail_here("unexpected end of hex escape");
    }
    char32_t second = 0;
    if (!hex_escape(second)) return false;
    if (second < 0xDC00 || second > 0xDFFF)
      return fail_here("lone leading surrogate in hex escape");
    platform::text::append_utf8(out, 0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00));
    return true;
  }

  // ---- values that name no field ----

  // Reads one JSON value of any depth and drops it. Iterative, with one byte per open list or
  // object, so that no nesting can exhaust the stack.
  bool skip_value() {
    std::string open;    // enclosing lists and objects, outermost first
    char enclosing = 0;  // the innermost open one, kept out of `open`
    for (;;) {
      skip_blanks();
      if (at_end()) return fail_peek("EOF while parsing a value");
      char frame = 0;
      switch (peek()) {
        case 'n':
          ++i_;
          if (!ident("ull")) return false;
          break;
        case 't':
          ++i_;
          if (!ident("rue")) return false;
          break;
        case 'f':
          ++i_;
          if (!ident("alse")) return false;
          break;
        case '-':
          ++i_;
          if (!skip_integer()) return false;
          break;
        case '0' ... '9':
          if (!skip_integer()) return false;
          break;
        case '"':
          ++i_;
          if (!skip_string_body()) return false;
          break;
        case '[':
        case '{':
          if (enclosing) open.push_back(enclosing);
          enclosing = 0;
          frame = peek();
          ++i_;
          break;
        default:
          return fail_peek("expected value");
      }

      bool accept_comma;
      if (frame) {
        accept_comma = false;
      } else if (enclosing) {
        accept_comma = true;
        frame = enclosing;
        enclosing = 0;
      } else if (!open.empty()) {
        accept_comma = true;
        frame = open.back();
        open.pop_back();
      } else {
        return true;
      }

      // Close every list and object that ends here.
      for (;;) {
        skip_blanks();
        if (at_end())
          return fail_peek(frame == '[' ? "EOF while parsing a list"
                                        : "EOF while parsing an object");
        const char c = peek();
        if (c == ',' && accept_comma) {
          ++i_;
          break;
        }
        if (!((c == ']' && frame == '[') || (c == '}' && frame == '{'))) {
          if (accept_comma)
            return fail_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
          break;
        }
        ++i_;
        if (open.empty()) return true;
        frame = open.back();
        open.pop_back();
        accept_comma = true;
      }

      if (frame == '{') {
        skip_blanks();
        if (at_end()) return fail_peek("EOF while parsing an object");
        if (peek() != '"') return fail_peek("key must be a string");
        ++i_;
        if (!skip_string_body()) return false;
        skip_blanks();
        if (at_end()) return fail_peek("EOF while parsing an object");
        if (peek() != ':') return fail_peek("expected `:`");
        ++i_;
      }
      if (enclosing) open.push_back(enclosing);
      enclosing = frame;
    }
  }

  bool skip_integer() {
    const char lead = at_end() ? '\0' : s_[i_++];
    if (lead == '0') {
      if (!at_end() && is_digit(peek())) return fail_peek("invalid number");
    } else if (lead >= '1' && lead <= '9') {
      while (!at_end() && is_digit(peek())) ++i_;
    } else {
      return fail_here("invalid number");
    }
    if (!at_end() && peek() == '.') {
      ++i_;
      const std::size_t digits = i_;
      while (!at_end() && is_digit(peek())) ++i_;
      if (i_ == digits) return fail_peek("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      const char c = at_end() ? '\0' : s_[i_++];
      if (!is_digit(c)) return fail_here("invalid number");
      while (!at_end() && is_digit(peek())) ++i_;
    }
    return true;
  }

  // A dropped text: escapes are checked for form only, and nothing is kept.
  bool skip_string_body() {
    for (;;) {
      while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (at_end()) return fail_here("EOF while parsing a string");
      const char c = s_[i_++];
      if (c == '"') return true;
      if (c != '\\')
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (at_end()) return fail_here("EOF while parsing a string");
      switch (s_[i_++]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          break;
        case 'u': {
          char32_t ignored = 0;
          if (!hex_escape(ignored)) return false;
          break;
        }
        default:
          return fail_here("invalid escape");
      }
    }
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::string scratch_;
  bool failed_ = false;
  std::string message_;
  std::size_t at_ = 0;
};

// ---- reading from a value
// ------------------------------------------------------------------------

using Json = nlohmann::json;

std::string found_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_integer:
      return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float:
      return found_float(v.get<double>());
    case Json::value_t::string:
      return found_string(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
  }
  return "null";
}

using ValueResult = std::expected<void, std::string>;

ValueResult string_from_value(const Json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(found_value(v), "a string"));
  out = v.get_ref<const std::string&>();
  return {};
}

ValueResult bool_from_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(found_value(v), "a boolean"));
  out = v.get<bool>();
  return {};
}

ValueResult list_from_value(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return std::unexpected(invalid_type(found_value(v), "a sequence"));
  out.clear();
  out.reserve(v.size());
  for (const auto& element : v)
    if (auto r = string_from_value(element, out.emplace_back()); !r) return r;
  return {};
}

ValueResult sync_mode_from_value(const Json& v, SyncMode& out) {
  if (v.is_string()) {
    auto mode = sync_mode_variant_from_str(v.get_ref<const std::string&>());
    if (!mode) return std::unexpected(std::move(mode.error()));
    out = *mode;
    return {};
  }
  if (!v.is_object()) return std::unexpected(invalid_type(found_value(v), "string or map"));
  if (v.size() != 1) return std::unexpected(std::string(kSingleKeyMap));
  const auto member = v.items().begin();
  auto mode = sync_mode_variant_from_str(member.key());
  if (!mode) return std::unexpected(std::move(mode.error()));
  if (!member.value().is_null())
    return std::unexpected(invalid_type(found_value(member.value()), "unit"));
  out = *mode;
  return {};
}

ValueResult field_from_value(std::size_t field, const Json& v, Settings& out) {
  switch (field) {
    case kWatchedDir:
      return string_from_value(v, out.watched_dir);
    case kSyncMode:
      return sync_mode_from_value(v, out.sync_mode);
    case kPaused:
      return bool_from_value(v, out.paused);
    case kQuietHoursStart:
      return string_from_value(v, out.quiet_hours_start);
    case kQuietHoursEnd:
      return string_from_value(v, out.quiet_hours_end);
    case kBlocklist:
      return list_from_value(v, out.blocklist);
    case kAutostart:
      return bool_from_value(v, out.autostart);
  }
  return {};
}

}  // namespace

std::string_view sync_mode_name(SyncMode mode) {
  for (const auto& [name, m] : kSyncModes)
    if (m == mode) return name;
  return "local";
}

std::optional<std::size_t> settings_field_index(std::string_view key) {
  for (std::size_t f = 0; f < kFieldNames.size(); ++f)
    if (kFieldNames[f] == key) return f;
  return std::nullopt;
}

std::expected<SyncMode, std::string> sync_mode_variant_from_str(std::string_view name) {
  for (const auto& [n, mode] : kSyncModes)
    if (n == name) return mode;
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of `local`, `cloud`, `sovereign`", name));
}

std::string settings_to_json(const Settings& settings) {
  std::string out;
  out.reserve(estimated_size(settings));
  append_settings(out, settings, Layout::compact);
  return out;
}

std::string settings_to_pretty_json(const Settings& settings) {
  std::string out;
  out.reserve(estimated_size(settings));
  append_settings(out, settings, Layout::pretty);
  return out;
}

std::expected<Settings, std::string> settings_from_text(std::string_view text) {
  return TextReader(text).read();
}

std::expected<Settings, std::string> settings_from_value(const nlohmann::json& value) {
  Settings out;
  if (value.is_object()) {
    // nlohmann keeps object members sorted by key bytes: the order this path must visit.
    std::array<bool, kSettingsFieldCount> seen{};
    for (const auto& [key, member] : value.items()) {
      const auto field = settings_field_index(key);
      if (!field) continue;
      if (auto r = field_from_value(*field, member, out); !r) return std::unexpected(r.error());
      seen[*field] = true;
    }
    for (std::size_t f = 0; f < kSettingsFieldCount; ++f)
      if (!seen[f]) return std::unexpected(missing_field(f));
    return out;
  }
  if (value.is_array()) {
    for (std::size_t f = 0; f < kSettingsFieldCount; ++f) {
      if (f == value.size())
        return std::unexpected(invalid_length(f, "struct Settings with 7 elements"));
      if (auto r = field_from_value(f, value[f], out); !r) return std::unexpected(r.error());
    }
    if (value.size() > kSettingsFieldCount)
      return std::unexpected(invalid_length(value.size(), "fewer elements in array"));
    return out;
  }
  return std::unexpected(invalid_type(found_value(value), "struct Settings"));
}

}  // namespace corvane
