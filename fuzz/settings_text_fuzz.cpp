// The settings text reader on arbitrary bytes: it must not crash or leak, every error must carry
// its position, and whatever it accepts must write back to texts that read as an equal record,
// also through the value path.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <regex>
#include <string_view>

#include "src/settings/json.hpp"

namespace {

// The position suffix ends a text reader's message; a value error may quote such words from
// the input, but never ends with them.
bool ends_with_position(const std::string& message) {
  static const std::regex suffix(R"( at line [0-9]+ column [0-9]+$)");
  return std::regex_search(message, suffix);
}

[[noreturn]] void fail(const char* what, std::string_view detail) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto settings = corvane::settings_from_text(text);
  if (!settings) {
    if (!ends_with_position(settings.error())) fail("error without position", settings.error());
  } else {
    for (const std::string& written :
         {corvane::settings_to_pretty_json(*settings), corvane::settings_to_json(*settings)}) {
      const auto again = corvane::settings_from_text(written);
      if (!again) fail("written text rejected", again.error());
      if (*again != *settings) fail("written text reads differently", written);
    }
    const auto value = nlohmann::json::parse(corvane::settings_to_json(*settings), nullptr, false);
    if (value.is_discarded())
      fail("compact text is not JSON", corvane::settings_to_json(*settings));
    const auto from_value = corvane::settings_from_value(value);
    if (!from_value) fail("compact value rejected", from_value.error());
    if (*from_value != *settings) fail("compact value reads differently", "");
  }
  // The value path on whatever the input parses to.
  const auto value = nlohmann::json::parse(text, nullptr, false);
  if (!value.is_discarded()) {
    const auto from_value = corvane::settings_from_value(value);
    if (!from_value && ends_with_position(from_value.error()))
      fail("value error with position", from_value.error());
  }
  return 0;
}
