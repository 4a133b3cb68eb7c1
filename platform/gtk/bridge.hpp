// The page side of the IPC bridge and the format of its messages.
//
// Two scripts are injected at document start, into the top frame of app pages only: a relay in
// an isolated script world, which alone can post to the host, and the shim in the page's own
// world, which defines `window.__native__`. They talk through DOM events on `document` carrying
// JSON text. Pure: any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/error.hpp"

namespace platform::gtk {

// Name of the isolated world and of the script message handler registered in it.
inline constexpr const char* kBridgeWorld = "platform-bridge";
inline constexpr const char* kBridgeHandler = "ipc";

// Sources of the two injected scripts.
extern const char* const kRelayScript;  // isolated world
extern const char* const kShimScript;   // page world

// Body of the function run in the isolated world to deliver events; takes the argument `events`,
// the JSON text of an array of {"event": name, "payload": value}.
extern const char* const kDeliverEventBody;

struct CallMessage {
  std::string cmd;
  InvokeBody body;
};

// How deep a message may nest: the usual limit of JSON readers. Deeper input is refused before
// anything recurses over it.
inline constexpr std::size_t kMaxMessageDepth = 128;

// Reads one call as the relay posts it: {"cmd": text, "json": value} or {"cmd": text,
// "bytes": [0..255, ...]}. Malformed text is refused with the reader's reason.
Result<CallMessage> parse_call_message(std::string_view text);

}  // namespace platform::gtk
