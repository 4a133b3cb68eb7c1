#include "src/settings/json.hpp"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/json.hpp"
#include "platform/text/unicode.hpp"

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

// ---- writing ------------------------------------------------------------------------------------

nlohmann::ordered_json settings_json(const Settings& s) {
  nlohmann::ordered_json out;
  auto member = [&](Field field) -> nlohmann::ordered_json& {
    return out[std::string(kFieldNames[field])];
  };
  member(kWatchedDir) = s.watched_dir;
  member(kSyncMode) = std::string(sync_mode_name(s.sync_mode));
  member(kPaused) = s.paused;
  member(kQuietHoursStart) = s.quiet_hours_start;
  member(kQuietHoursEnd) = s.quiet_hours_end;
  member(kBlocklist) = s.blocklist;
  member(kAutostart) = s.autostart;
  return out;
}

// ---- reading from text --------------------------------------------------------------------------

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// A number text of JSON's syntax as a double, whatever the process locale; nothing when it is too
// large for one. A number too close to zero reads as zero, with its sign.
std::optional<double> decimal_to_double(std::string_view text) {
  double value = 0;
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc())
    return value;
  // Out of range either way, and from_chars leaves the value alone: the first significant digit's
  // place and the exponent tell a huge number from a tiny one.
  const bool negative = text.starts_with('-');
  const std::size_t e = std::min(text.find_first_of("eE"), text.size());
  const std::string_view mantissa = text.substr(negative, e - negative);
  const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
  const std::size_t first = mantissa.find_first_not_of("0.");
  if (first == std::string_view::npos) return negative ? -0.0 : 0.0;
  // The first significant digit stands for 10^place.
  const long long place = first < point ? static_cast<long long>(point - first) - 1
                                        : -static_cast<long long>(first - point);
  long long exponent = 0;
  if (e < text.size()) {
    std::string_view digits = text.substr(e + 1);
    const bool down = digits.starts_with('-');
    if (digits.starts_with('-') || digits.starts_with('+')) digits.remove_prefix(1);
    // An exponent beyond any long long is beyond any double too.
    if (std::from_chars(digits.data(), digits.data() + digits.size(), exponent).ec != std::errc())
      exponent = std::numeric_limits<long long>::max() / 2;
    if (down) exponent = -exponent;
  }
  if (place + exponent > 0) return std::nullopt;
  return negative ? -0.0 : 0.0;
}

// Walks the bytes once. Every failing step records one message and the byte index of the point
// its position names, and returns false; the first failure ends the reading.
class TextReader {
 public:
  explicit TextReader(std::string_view text) : s_(text) {}

  platform::Expected<Settings, std::string> read() {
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

  // Before a member or an element: a comma unless first, then the item (has_item) or the closing
  // `close` (left unread).
  bool next_item(char close, bool& first, bool& has_item) {
    const bool list = close == ']';
    skip_blanks();
    if (at_end())
      return fail_peek(list ? "EOF while parsing a list" : "EOF while parsing an object");
    if (peek() == close) return true;
    if (peek() == ',' && !first) {
      ++i_;
      skip_blanks();
    } else if (first) {
      first = false;
    } else {
      return fail_peek(list ? "expected `,` or `]`" : "expected `,` or `}`");
    }
    if (at_end()) return fail_peek("EOF while parsing a value");
    if (peek() == close) return fail_peek("trailing comma");
    has_item = true;
    return true;
  }

  // Before a member: a comma unless first, then its key (has_key) or the closing brace.
  bool next_key(bool& first, std::string& key, bool& has_key) {
    if (!next_item('}', first, has_key)) return false;
    return !has_key || scan_key(&key);
  }

  bool next_element(bool& first, bool& has_element) { return next_item(']', first, has_element); }

  // At a key: a JSON text, decoded into `out` when given.
  bool scan_key(std::string* out) {
    if (peek() != '"') return fail_peek("key must be a string");
    ++i_;
    return scan_string_body(out);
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
    return scan_string_body(&out);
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
    if (c == '"') return scan_string_body(&scratch_) && mode_from_name(scratch_, out);

    skip_blanks();
    if (at_end()) return fail_peek("EOF while parsing a value");
    if (peek() != '"') return invalid_type_here("variant identifier");
    ++i_;
    if (!scan_string_body(&scratch_) || !mode_from_name(scratch_, out)) return false;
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
        found = platform::json_found(nullptr);
        break;
      case 't':
        ++i_;
        if (!ident("rue")) return false;
        found = platform::json_found(true);
        break;
      case 'f':
        ++i_;
        if (!ident("alse")) return false;
        found = platform::json_found(false);
        break;
      case '-':
      case '0' ... '9':
        if (!read_number(found)) return false;
        break;
      case '"':
        ++i_;
        if (!scan_string_body(&scratch_)) return false;
        found = platform::json_found(scratch_);
        break;
      case '[':
        found = platform::json_found(nlohmann::json::array());
        break;
      case '{':
        found = platform::json_found(nlohmann::json::object());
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
    bool is_float = false;
    if (!scan_number("EOF while parsing a value", is_float)) return false;
    const std::string_view text = s_.substr(start, i_ - start);
    const auto value = decimal_to_double(text);
    if (!value) return fail_here("number out of range");
    // An integer is named by its digits, which may exceed 64 bits; zero has no sign.
    found = is_float ? platform::json_found_float(*value)
                     : fmt::format("integer `{}`", text == "-0" ? "0" : text);
    return true;
  }

  // ---- scanning, shared by the values that are read and those that are dropped ----

  void skip_digits() {
    while (!at_end() && is_digit(peek())) ++i_;
  }

  // A number of JSON's syntax; `is_float` tells whether it has a fraction or an exponent.
  // `cut_short` names a number that the end of the text cuts short: a value read for its type
  // reports "EOF while parsing a value", a dropped one "invalid number".
  bool scan_number(std::string_view cut_short, bool& is_float) {
    if (peek() == '-') ++i_;
    if (at_end()) return fail_here(std::string(cut_short));
    const char lead = s_[i_++];
    if (lead == '0') {
      if (!at_end() && is_digit(peek())) return fail_peek("invalid number");
    } else if (lead >= '1' && lead <= '9') {
      skip_digits();
    } else {
      return fail_here("invalid number");
    }
    is_float = false;
    if (!at_end() && peek() == '.') {
      ++i_;
      const std::size_t digits = i_;
      skip_digits();
      if (i_ == digits) return fail_peek(at_end() ? std::string(cut_short) : "invalid number");
      is_float = true;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end()) return fail_here(std::string(cut_short));
      if (!is_digit(s_[i_++])) return fail_here("invalid number");
      skip_digits();
      is_float = true;
    }
    return true;
  }

  // After the opening quote: up to and past the closing quote. With `out` the text is decoded
  // into it; without, a dropped text's escapes are checked for form only.
  bool scan_string_body(std::string* out) {
    if (out) out->clear();
    for (;;) {
      const std::size_t start = i_;
      while (i_ < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++i_;
      }
      if (out) out->append(s_, start, i_ - start);
      if (at_end()) return fail_here("EOF while parsing a string");
      const char c = s_[i_++];
      if (c == '"') {
        if (out && !platform::text::is_valid_utf8(*out))
          return fail_here("invalid unicode code point");
        return true;
      }
      if (c != '\\')
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
      if (!scan_escape(out)) return false;
    }
  }

  bool scan_escape(std::string* out) {
    if (at_end()) return fail_here("EOF while parsing a string");
    char decoded = 0;
    switch (s_[i_++]) {
      case '"':
        decoded = '"';
        break;
      case '\\':
        decoded = '\\';
        break;
      case '/':
        decoded = '/';
        break;
      case 'b':
        decoded = '\b';
        break;
      case 'f':
        decoded = '\f';
        break;
      case 'n':
        decoded = '\n';
        break;
      case 'r':
        decoded = '\r';
        break;
      case 't':
        decoded = '\t';
        break;
      case 'u': {
        if (out) return read_unicode_escape(*out);
        char32_t ignored = 0;
        return hex_escape(ignored);
      }
      default:
        return fail_here("invalid escape");
    }
    if (out) out->push_back(decoded);
    return true;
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
        case '0' ... '9': {
          bool is_float = false;
          if (!scan_number("invalid number", is_float)) return false;
          break;
        }
        case '"':
          ++i_;
          if (!scan_string_body(nullptr)) return false;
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
        if (!scan_key(nullptr) || !object_colon()) return false;
      }
      if (enclosing) open.push_back(enclosing);
      enclosing = frame;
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
// -------------------------------------------------------------------------

using Json = nlohmann::json;

using ValueResult = platform::Expected<void, std::string>;

ValueResult string_from_value(const Json& v, std::string& out) {
  if (!v.is_string()) return std::unexpected(invalid_type(platform::json_found(v), "a string"));
  out = v.get_ref<const std::string&>();
  return {};
}

ValueResult bool_from_value(const Json& v, bool& out) {
  if (!v.is_boolean()) return std::unexpected(invalid_type(platform::json_found(v), "a boolean"));
  out = v.get<bool>();
  return {};
}

ValueResult list_from_value(const Json& v, std::vector<std::string>& out) {
  if (!v.is_array()) return std::unexpected(invalid_type(platform::json_found(v), "a sequence"));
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
  if (!v.is_object())
    return std::unexpected(invalid_type(platform::json_found(v), "string or map"));
  if (v.size() != 1) return std::unexpected(std::string(kSingleKeyMap));
  const auto member = v.items().begin();
  auto mode = sync_mode_variant_from_str(member.key());
  if (!mode) return std::unexpected(std::move(mode.error()));
  if (!member.value().is_null())
    return std::unexpected(invalid_type(platform::json_found(member.value()), "unit"));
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

platform::Expected<SyncMode, std::string> sync_mode_variant_from_str(std::string_view name) {
  for (const auto& [n, mode] : kSyncModes)
    if (n == name) return mode;
  return std::unexpected(
      fmt::format("unknown variant `{}`, expected one of `local`, `cloud`, `sovereign`", name));
}

std::string settings_to_json(const Settings& settings) {
  return platform::json_write(settings_json(settings));
}

std::string settings_to_pretty_json(const Settings& settings) {
  return platform::json_write(settings_json(settings), platform::JsonLayout::pretty);
}

platform::Expected<Settings, std::string> settings_from_text(std::string_view text) {
  return TextReader(text).read();
}

platform::Expected<Settings, std::string> settings_from_value(const nlohmann::json& value) {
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
  return std::unexpected(invalid_type(platform::json_found(value), "struct Settings"));
}

}  // namespace corvane
