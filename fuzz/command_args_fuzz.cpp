// Arbitrary JSON into the commands' argument readers: the settings record reader and the naming
// of a value of the wrong type. Neither may crash or leak; an accepted record written back reads
// as the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/json.hpp"
#include "src/settings/json.hpp"

namespace {

void read_all(const nlohmann::json& value) {
  if (auto s = corvane::settings_from_value(value)) {
    auto again = corvane::settings_from_value(nlohmann::json::parse(corvane::settings_to_json(*s)));
    if (!again || !(*again == *s)) std::abort();
  }
  (void)platform::json_found(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  read_all(value);
  // The page sends an argument object: read each member as the commands would.
  if (value.is_object())
    for (const auto& [key, member] : value.items()) read_all(member);
  return 0;
}
