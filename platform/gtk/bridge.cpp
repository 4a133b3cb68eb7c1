/*
 * Holds the sources of the two injected scripts and of the event-delivery function, and reads the
 * call messages the relay posts. A call goes from the shim's invoke as a __native_call__ event to
 * the relay, which removes the id, posts the rest to the ipc handler and returns the outcome as a
 * __native_reply__ event with that id. Host events come back as one __native_event__ per page and
 * main-loop turn. On the host side, parse_call_message reads the text through BoundedReader, then
 * checks the command name and the json or bytes body.
 */
#include "platform/gtk/bridge.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace platform::gtk {

// The relay keeps a reference to the message handler from before any page script runs; the
// page cannot reach this world.
const char* const kRelayScript = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const ipc = handlers && handlers.ipc;
  if (!ipc) return;
  const reply = (m) => document.dispatchEvent(
      new CustomEvent('__native_reply__', {detail: JSON.stringify(m)}));
  // The host sends its error texts as JSON strings, so that every character arrives.
  const errorText = (err) => {
    const raw = String(err && err.message !== undefined ? err.message : err);
    try {
      const text = JSON.parse(raw);
      if (typeof text === 'string') return text;
    } catch (_) {}
    return raw;
  };
  document.addEventListener('__native_call__', (e) => {
    if (typeof e.detail !== 'string') return;
    let m;
    try { m = JSON.parse(e.detail); } catch (_) { return; }
    if (!m || typeof m.id !== 'number') return;
    const id = m.id;
    delete m.id;
    ipc.postMessage(JSON.stringify(m)).then(
        (value) => reply({id, ok: true, value}),
        (err) => reply({id, ok: false, error: errorText(err)}));
  });
})();
)JS";

// Takes dispatchEvent, addEventListener, the JSON functions and CustomEvent when it loads, so a
// page script that replaces those globals later does not change the bridge. Ids count up from 1,
// and a reply whose id has no pending entry is ignored. The value arrives as JSON text and is
// parsed here, so bad text rejects the promise. The unlisten function calls the host only while
// its handler is still in the map, so a second call resolves at once.
const char* const kShimScript = R"JS((() => {
  'use strict';
  if (Object.prototype.hasOwnProperty.call(window, '__native__')) return;
  const doc = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const parse = JSON.parse, stringify = JSON.stringify, isArray = Array.isArray;
  const Custom = CustomEvent;
  const pending = new Map();
  const handlers = new Map();
  let next = 1;

  listen.call(doc, '__native_reply__', (e) => {
    let m;
    try { m = parse(e.detail); } catch (_) { return; }
    const p = m && pending.get(m.id);
    if (!p) return;
    pending.delete(m.id);
    if (!m.ok) { p.reject(new Error(m.error)); return; }
    let value;
    try { value = parse(m.value); } catch (err) { p.reject(err); return; }
    p.resolve(value);
  });

  // The host sends the events of one main-loop turn together: [{event, payload}, ...].
  listen.call(doc, '__native_event__', (e) => {
    let list;
    try { list = parse(e.detail); } catch (_) { return; }
    if (!isArray(list)) return;
    for (const m of list) {
      const set = m && handlers.get(m.event);
      if (!set) continue;
      for (const h of Array.from(set.values())) {
        try { h({event: m.event, payload: m.payload}); } catch (err) { console.error(err); }
      }
    }
  });

  const bytesOf = (args) => {
    if (args instanceof ArrayBuffer) return new Uint8Array(args);
    if (ArrayBuffer.isView(args)) return new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
    return null;
  };

  const invoke = (cmd, args, options) => new Promise((resolve, reject) => {
    let text;
    const id = next++;
    try {
      if (typeof cmd !== 'string') throw new TypeError('command name must be a string');
      const bytes = bytesOf(args);
      const m = bytes ? {id, cmd, bytes: Array.from(bytes)}
                      : {id, cmd, json: args === undefined ? {} : args};
      if (options !== undefined) m.options = options;
      text = stringify(m);
    } catch (err) { reject(err); return; }
    pending.set(id, {resolve, reject});
    dispatch.call(doc, new Custom('__native_call__', {detail: text}));
  });

  // The host keeps the record of listeners and sends a page only the events it listens to.
  const listenTo = (event, handler) => {
    if (typeof event !== 'string' || typeof handler !== 'function')
      return Promise.reject(new TypeError('listen needs an event name and a function'));
    return invoke('plugin:event|listen', {event}).then((id) => {
      let set = handlers.get(event);
      if (!set) handlers.set(event, set = new Map());
      set.set(id, handler);
      return () => {
        if (!set.delete(id)) return Promise.resolve();
        return invoke('plugin:event|unlisten', {event, eventId: id});
      };
    });
  };

  Object.defineProperty(window, '__native__', {
    value: Object.freeze({invoke, listen: listenTo}),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

// The backend runs this in kBridgeWorld with `events` bound to the batch text. The event is
// dispatched on the shared document, so the shim's listener in the page world receives it and
// parses the text itself.
const char* const kDeliverEventBody =
    "document.dispatchEvent(new CustomEvent('__native_event__', {detail: events}));";

namespace {

// Builds the value as the library's own reader does, but stops at the first level past the limit
// (before anything recurses over the value) and keeps the reader's reason for a malformed text.
class BoundedReader {
 public:
  using Json = nlohmann::json;
  // With exceptions off, the DOM builder reports a malformed text by returning false, so sax_parse
  // returns false instead of throwing.
  explicit BoundedReader(Json& out) : dom_(out, /*allow_exceptions=*/false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(Json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(Json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(Json::number_float_t v, const Json::string_t& s) {
    return dom_.number_float(v, s);
  }
  bool string(Json::string_t& v) { return dom_.string(v); }
  bool binary(Json::binary_t& v) { return dom_.binary(v); }
  bool key(Json::string_t& v) { return dom_.key(v); }
  // The depth check runs before the builder opens the level. For example, 128 nested arrays are
  // read, but the 129th start_array takes depth_ to 129, returns false and stops the parse.
  bool start_object(std::size_t n) { return enter() && dom_.start_object(n); }
  // Leaving a level only lowers the count and never fails.
  bool end_object() { return leave() && dom_.end_object(); }
  bool start_array(std::size_t n) { return enter() && dom_.start_array(n); }
  bool end_array() { return leave() && dom_.end_array(); }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    // "[json.exception.parse_error.101] parse error at …": the part after the tag.
    std::string_view what = e.what();
    // With the tag present, everything up to and including "] " is removed. Without "] ", find
    // returns npos, npos + 2 wraps to 1, and only the bracket goes.
    if (what.starts_with('[')) what.remove_prefix(std::min(what.size(), what.find("] ") + 2));
    error_ = what;
    // The error is still forwarded, so the builder records it and the parse stops.
    return dom_.parse_error(at, token, e);
  }

  const std::string& error() const { return error_; }

 private:
  bool enter() {
    if (++depth_ <= kMaxMessageDepth) return true;
    error_ = fmt::format("nested deeper than {} levels", kMaxMessageDepth);
    return false;
  }
  bool leave() {
    --depth_;
    return true;
  }

  // The builder writes into the value given to the constructor, so that value must outlive the
  // reader.
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t depth_ = 0;
  // Holds the depth message or the trimmed library reason, whichever stopped the parse.
  std::string error_;
};

}  // namespace

Result<CallMessage> parse_call_message(std::string_view text) {
  auto bad = [](std::string_view why) { return fail(fmt::format("invalid IPC message: {}", why)); };
  nlohmann::json m;
  BoundedReader reader(m);
  // A failure here is either too deep a nesting or malformed text, and error() tells which.
  if (!nlohmann::json::sax_parse(text, &reader)) return bad(reader.error());
  if (!m.is_object()) return bad("not an object");
  auto cmd = m.find("cmd");
  // Only cmd, bytes and json are read. Other keys, such as options, are ignored.
  if (cmd == m.end() || !cmd->is_string()) return bad("no command name");

  CallMessage out;
  out.cmd = cmd->get<std::string>();
  // When a message has both bytes and json, bytes wins and json is ignored.
  if (auto bytes = m.find("bytes"); bytes != m.end()) {
    if (!bytes->is_array()) return bad("bytes is not an array");
    std::vector<uint8_t> data;
    data.reserve(bytes->size());
    for (const auto& b : *bytes) {
      // Negative numbers are signed integers and 1.0 is a float, so both fail this check, as does
      // 256. [0, 255] becomes two bytes.
      if (!b.is_number_unsigned() || b.get<uint64_t>() > 255) return bad("bytes out of range");
      data.push_back(static_cast<uint8_t>(b.get<uint64_t>()));
    }
    out.body = std::move(data);
  } else if (auto json = m.find("json"); json != m.end()) {
    // Any JSON value is accepted, null included. The shim sends {} when invoke gets no arguments.
    out.body = std::move(*json);
  } else {
    return bad("no arguments");
  }
  return out;
}

}  // namespace platform::gtk
