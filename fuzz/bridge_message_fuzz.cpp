// Arbitrary text into the bridge's message reader, as a page could post it: every input is read
// as a call or refused with a reason, and an accepted call's value can be written out again
// (nesting is bounded before anything recurses over it).
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/gtk/bridge.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto call = platform::gtk::parse_call_message(text);
  if (!call) {
    if (!call.error().message().starts_with("invalid IPC message: ")) std::abort();
    return 0;
  }
  if (const auto* json = std::get_if<nlohmann::json>(&call->body))
    (void)json->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return 0;
}
