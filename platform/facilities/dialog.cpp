/*
 * Serves the dialog facility's only command, open, as a folder picker. read_options checks the
 * options object field by field into OpenOptions, and handle refuses anything but a folder choice.
 * The backend's pick_folder then reports the outcome to a callback, which answers the call.
 */
#include "platform/facilities/dialog.hpp"

#include <fmt/format.h>

#include "platform/facilities/call_args.hpp"
#include "platform/facilities/manifests.hpp"

namespace platform::facilities {

namespace {

constexpr std::string_view kDefaultTitle = "Choose folder";

// The fields of `options` that the picker reads. A field of the wrong type is an error.
struct OpenOptions {
  bool directory = false;
  bool multiple = false;
  // Used when the options give no title, or a null one.
  std::string title{kDefaultTitle};
  std::optional<std::string> start;
};

Result<OpenOptions> read_options(const nlohmann::json& options) {
  auto bad = [](std::string_view field, std::string_view want) {
    return fail(
        fmt::format("invalid args `options` for command `open`: `{}` must be {}", field, want));
  };
  if (!options.is_object())
    return fail("invalid args `options` for command `open`: expected a map");
  OpenOptions out;
  auto field = [&](std::string_view name) -> const nlohmann::json* {
    const auto it = options.find(name);
    // A null field counts as absent and keeps its default.
    return it == options.end() || it->is_null() ? nullptr : &*it;
  };
  if (const auto* v = field("directory")) {
    if (!v->is_boolean()) return bad("directory", "a boolean");
    out.directory = v->get<bool>();
  }
  if (const auto* v = field("multiple")) {
    if (!v->is_boolean()) return bad("multiple", "a boolean");
    out.multiple = v->get<bool>();
  }
  if (const auto* v = field("title")) {
    if (!v->is_string()) return bad("title", "a string");
    out.title = v->get<std::string>();
  }
  if (const auto* v = field("defaultPath")) {
    if (!v->is_string()) return bad("defaultPath", "a string");
    out.start = v->get<std::string>();
  }
  return out;
}

}  // namespace

Result<const acl::PluginManifest*> Dialog::manifest() const {
  return facilities::manifest("dialog");
}

void Dialog::handle(std::string_view command, Invoke& call) {
  if (command != "open") return call.responder.reject(not_supported_text(key(), command));

  auto arg = optional_arg(call, command, "options");
  if (!arg) return call.responder.reject(arg.error().message());
  // Without options an empty object is read, so every default applies and directory stays false,
  // which the next check refuses.
  auto options = read_options(*arg ? **arg : nlohmann::json::object());
  if (!options) return call.responder.reject(options.error().message());
  if (!options->directory)
    return call.responder.reject(
        "choosing files is not supported: plugin:dialog|open needs `directory` true");

  call.app.backend().pick_folder(
      options->title, options->start,
      [responder = call.responder,
       as_list = options->multiple](Result<std::optional<std::string>> chosen) {
        if (!chosen) return responder.reject(chosen.error().message());
        if (!*chosen) return responder.resolve("null");
        std::string json;
        try {
          // The strict dump throws type_error on bytes that are not valid UTF-8, unlike the
          // replacing dumps used by the other facilities.
          json = nlohmann::json(**chosen).dump();
        } catch (const nlohmann::json::type_error&) {
          // Replacing the bad bytes would hand the page a folder that does not exist.
          return responder.reject(
              "the chosen folder's path is not valid UTF-8 text and cannot be passed to the page");
        }
        // With multiple, the single folder is wrapped as a one-item array, so "/srv/x" answers
        // ["/srv/x"].
        responder.resolve(as_list ? "[" + json + "]" : json);
      });
}

}  // namespace platform::facilities
