#include "src/state.hpp"

namespace corvane {

Settings AppState::settings_snapshot() const {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}

std::vector<Flag> AppState::recent_flags() const {
  std::lock_guard lock(flags_mutex_);
  return flags_;
}

void AppState::push_flag(Flag flag) {
  std::lock_guard lock(flags_mutex_);
  flags_.insert(flags_.begin(), std::move(flag));
  if (flags_.size() > MAX_RECENT_FLAGS) flags_.resize(MAX_RECENT_FLAGS);
}

Settings AppState::update_settings(const std::function<void(Settings&)>& change) {
  std::lock_guard lock(settings_mutex_);
  change(settings_);
  return settings_;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case 0x08: out += "\\b"; break;
      case 0x09: out += "\\t"; break;
      case 0x0a: out += "\\n"; break;
      case 0x0c: out += "\\f"; break;
      case 0x0d: out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xf]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out.push_back('"');
}

void serialize_flag(std::string& out, const Flag& flag) {
  const std::pair<const char*, const std::string*> fields[] = {
      {"flag_type", &flag.flag_type}, {"card_id", &flag.card_id},   {"scope", &flag.scope},
      {"fired_at", &flag.fired_at},   {"event_path", &flag.event_path}};
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : fields) {
    if (!first) out.push_back(',');
    first = false;
    append_json_string(out, key);
    out.push_back(':');
    append_json_string(out, *value);
  }
  out.push_back('}');
}

std::string recent_flags_to_json(std::vector<Flag> flags) {
  std::string out;
  out.reserve(128);
  out.push_back('[');
  for (size_t i = 0; i < flags.size(); ++i) {
    if (i) out.push_back(',');
    serialize_flag(out, flags[i]);
  }
  out.push_back(']');
  return out;
}

}  // namespace corvane
