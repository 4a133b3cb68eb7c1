/*
 * Implements the built-in facilities that pages reach by short keys, and hands them out through
 * core_facilities. Each handle answers through the call's responder, resolving with JSON text or
 * rejecting with a message; every branch ends in one of the two. WindowFacility drives live
 * windows through the app handle and reads fixed properties from the window definitions in the
 * configuration. EventFacility checks event names and passes listening and emitting to the app and
 * its core. AppFacility reads configuration fields, and Unsupported refuses every command while
 * still publishing its "core:" permission list.
 */
#include "platform/facilities/core.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "platform/facilities/call_args.hpp"
#include "platform/facilities/manifests.hpp"

namespace platform::facilities {

namespace {

// A facility whose commands this platform does not carry out on this system.
class Unsupported final : public Facility {
 public:
  // Holds only a view of the key, so the text must outlive the facility; core_facilities passes
  // string literals, which do.
  explicit Unsupported(std::string_view key) : key_(key) {}
  std::string_view key() const override { return key_; }
  Result<const acl::PluginManifest*> manifest() const override {
    // Looks the list up as "core:" plus the key, so "tray" reads "core:tray".
    return facilities::manifest(fmt::format("core:{}", key_));
  }
  void handle(std::string_view command, Invoke& call) override {
    call.responder.reject(not_supported_text(key_, command));
  }

 private:
  std::string_view key_;
};

class WindowFacility final : public Facility {
 public:
  std::string_view key() const override { return "window"; }
  Result<const acl::PluginManifest*> manifest() const override {
    return facilities::manifest("core:window");
  }

  void handle(std::string_view command, Invoke& call) override {
    // The label is read and checked before the command is matched, so a bad label is refused even
    // for an unknown command.
    auto label_arg = optional_arg(call, command, "label");
    if (!label_arg) return call.responder.reject(label_arg.error().message());
    // Without a label, the command acts on the window that made the call.
    std::string label = call.window_label;
    if (*label_arg) {
      if (!(*label_arg)->is_string())
        return call.responder.reject(fmt::format(
            "invalid args `label` for command `{}`: expected a window label as a string", command));
      label = (*label_arg)->get<std::string>();
    }

    if (command == "get_all_windows") {
      // Lists the configured windows that get_window finds now, in configuration order; a
      // configured window it does not find is left out.
      auto labels = nlohmann::json::array();
      for (const auto& w : call.app.context().config.windows)
        if (call.app.get_window(w.label)) labels.push_back(w.label);
      // Invalid UTF-8 in a label is replaced instead of making dump throw.
      return call.responder.resolve(
          labels.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }

    const auto window = call.app.get_window(label);
    // This check comes before the final unknown-command refusal, so an unknown command aimed at a
    // missing window answers "window … not found".
    if (!window) return call.responder.reject(fmt::format("window {} not found", json_text(label)));

    // Turns a unit result into the JSON answer null, or into its error message.
    auto answer = [&](const Result<>& r) {
      if (!r) return call.responder.reject(r.error().message());
      call.responder.resolve("null");
    };
    auto answer_bool = [&](const Result<bool>& r) {
      if (!r) return call.responder.reject(r.error().message());
      call.responder.resolve(*r ? "true" : "false");
    };

    if (command == "show") return answer(window->show());
    if (command == "hide") return answer(window->hide());
    if (command == "set_focus") return answer(window->set_focus());
    if (command == "close") return answer(window->close());
    if (command == "is_visible") return answer_bool(window->is_visible());
    if (command == "is_focused") return answer_bool(window->is_focused());
    if (command == "title") {
      auto t = window->title();
      if (!t) return call.responder.reject(t.error().message());
      return call.responder.resolve(json_text(*t));
    }

    // Properties no command of this platform changes after creation: read from the definition.
    const auto& windows = call.app.context().config.windows;
    // Finds the window's definition by label; without one, these property queries fall through to
    // "not supported".
    const auto def = std::find_if(windows.begin(), windows.end(),
                                  [&](const WindowConfig& w) { return w.label == label; });
    if (def != windows.end()) {
      const std::pair<std::string_view, bool> fixed[] = {
          {"is_resizable", def->resizable},     {"is_maximizable", def->maximizable},
          {"is_minimizable", def->minimizable}, {"is_closable", def->closable},
          {"is_decorated", def->decorations},   {"is_always_on_top", def->always_on_top},
      };
      for (const auto& [name, value] : fixed)
        if (command == name) return call.responder.resolve(value ? "true" : "false");
    }
    call.responder.reject(not_supported_text(key(), command));
  }
};

// Event names: letters, digits and "-", "/", ":", "_".
bool valid_event_name(std::string_view name) {
  // Empty names fail. Each byte is cast to unsigned char because std::isalnum on a negative char
  // is undefined. Example: "app:ready" passes, and "app ready" fails at the space.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '/' || c == ':' ||
           c == '_';
  });
}

class EventFacility final : public Facility {
 public:
  std::string_view key() const override { return "event"; }
  Result<const acl::PluginManifest*> manifest() const override {
    return facilities::manifest("core:event");
  }

  void handle(std::string_view command, Invoke& call) override {
    // The command list is checked before any argument is read, so an unknown command never reports
    // an argument error.
    if (command != "listen" && command != "unlisten" && command != "emit" && command != "emit_to")
      return call.responder.reject(not_supported_text(key(), command));

    auto event = string_arg(call, command, "event");
    if (!event) return call.responder.reject(event.error().message());
    if (!valid_event_name(*event))
      return call.responder.reject(
          fmt::format("invalid event name {}: only letters, digits, -, /, : and _ are allowed",
                      json_text(*event)));

    // The host keeps the record of listeners: an event goes only to pages that listen to it.
    if (command == "listen")
      return call.responder.resolve(
          std::to_string(call.app.core()->listen(call.window_label, *event)));
    // Listen, above, answers the core's listener id as a bare JSON number. Unlisten passes the
    // window, the event and the id to the core and answers null whatever the core does with them.
    if (command == "unlisten") {
      auto id = required_arg(call, command, "eventId");
      if (!id) return call.responder.reject(id.error().message());
      // The id must be a non-negative integer before it is read as uint64_t; -1 and 2.5 are both
      // refused.
      if (!(*id)->is_number_integer() || (*id)->get<int64_t>() < 0)
        return call.responder.reject(
            "invalid args `eventId` for command `unlisten`: expected a listener id");
      call.app.core()->unlisten(call.window_label, *event, (*id)->get<uint64_t>());
      return call.responder.resolve("null");
    }

    auto payload = optional_arg(call, command, "payload");
    if (!payload) return call.responder.reject(payload.error().message());
    // An absent or null payload is sent as the text null; any other value is serialised again,
    // with invalid UTF-8 replaced.
    const std::string payload_json =
        *payload ? (*payload)->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                 : "null";

    Result<> sent;
    if (command == "emit") {
      sent = call.app.emit(*event, payload_json);
    } else {
      auto target = required_arg(call, command, "target");
      if (!target) return call.responder.reject(target.error().message());
      // A label, or an object naming one.
      const nlohmann::json& t = **target;
      // A string target is the label itself; for an object, its string "label" member is used, so
      // {"label":"main"} targets "main". Anything else is refused.
      const nlohmann::json* label = t.is_string() ? &t : nullptr;
      if (t.is_object() && t.contains("label") && t["label"].is_string()) label = &t["label"];
      if (!label)
        return call.responder.reject(
            "invalid args `target` for command `emit_to`: expected a window label");
      sent = call.app.emit_to(label->get<std::string>(), *event, payload_json);
    }
    if (!sent) return call.responder.reject(sent.error().message());
    call.responder.resolve("null");
  }
};

class AppFacility final : public Facility {
 public:
  std::string_view key() const override { return "app"; }
  Result<const acl::PluginManifest*> manifest() const override {
    return facilities::manifest("core:app");
  }

  void handle(std::string_view command, Invoke& call) override {
    const auto& config = call.app.context().config;
    // Each answer is the configuration field written as JSON text. The other app commands named in
    // the permission list end in "not supported".
    if (command == "name") return call.responder.resolve(json_text(config.product_name));
    if (command == "version") return call.responder.resolve(json_text(config.version));
    if (command == "identifier") return call.responder.resolve(json_text(config.identifier));
    call.responder.reject(not_supported_text(key(), command));
  }
};

}  // namespace

std::vector<std::unique_ptr<Facility>> core_facilities() {
  std::vector<std::unique_ptr<Facility>> out;
  // The list is in key order: app, event, the six unsupported keys, then window.
  out.push_back(std::make_unique<AppFacility>());
  out.push_back(std::make_unique<EventFacility>());
  for (const char* key : {"image", "menu", "path", "resources", "tray", "webview"})
    out.push_back(std::make_unique<Unsupported>(key));
  out.push_back(std::make_unique<WindowFacility>());
  return out;
}

}  // namespace platform::facilities
