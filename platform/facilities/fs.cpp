/*
 * Gates the fs facility's commands. It finds the command's path arguments in kPathCommands,
 * collects every path given, and then checks the facility's global scope from the context's
 * authority. Commands missing from the table are answered "not supported". A missing scope, or one
 * with an empty allow list, is refused as a forbidden path, and any call that gets past that check
 * still ends in "not supported".
 */
#include "platform/facilities/fs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "platform/acl/acl.hpp"
#include "platform/facilities/call_args.hpp"
#include "platform/facilities/manifests.hpp"

namespace platform::facilities {

namespace {

// The argument keys that hold paths, per command.
struct PathCommand {
  std::string_view command;
  // Commands with one key leave the second empty, and the loop below skips empty keys.
  std::array<std::string_view, 2> keys;
};
constexpr PathCommand kPathCommands[] = {
    {"exists", {"path"}},
    {"mkdir", {"path"}},
    {"read_dir", {"path"}},
    {"read_file", {"path"}},
    {"read_text_file", {"path"}},
    {"read_text_file_lines", {"path"}},
    {"stat", {"path"}},
    {"lstat", {"path"}},
    {"write_file", {"path"}},
    {"write_text_file", {"path"}},
    {"remove", {"path"}},
    {"truncate", {"path"}},
    {"create", {"path"}},
    {"open", {"path"}},
    {"watch", {"paths"}},
    {"copy_file", {"fromPath", "toPath"}},
    {"rename", {"oldPath", "newPath"}},
};

}  // namespace

Result<const acl::PluginManifest*> Fs::manifest() const {
  return facilities::manifest("fs");
}

void Fs::handle(std::string_view command, Invoke& call) {
  // Commands not listed here, such as read_text_file_lines_next or unwatch, stop at the next
  // check.
  const auto* entry = std::find_if(std::begin(kPathCommands), std::end(kPathCommands),
                                   [&](const PathCommand& c) { return c.command == command; });
  // Commands on open handles: no handle can exist, since no path is ever opened.
  if (entry == std::end(kPathCommands))
    return call.responder.reject(not_supported_text(key(), command));

  std::vector<std::string> paths;
  for (const auto k : entry->keys) {
    if (k.empty()) continue;
    auto v = required_arg(call, command, k);
    if (!v) return call.responder.reject(v.error().message());
    const auto& value = **v;
    // Only "paths" (for watch) may be an array, and only when every element is a string; a mixed
    // array is refused like any other non-string.
    if (value.is_string()) {
      paths.push_back(value.get<std::string>());
    } else if (value.is_array() && k == "paths" &&
               std::all_of(value.begin(), value.end(), [](auto& p) { return p.is_string(); })) {
      for (const auto& p : value) paths.push_back(p.get<std::string>());
    } else {
      return call.responder.reject(fmt::format(
          "invalid args `{}` for command `{}`: expected a path as a string", k, command));
    }
  }

  // An empty or missing scope admits nothing. A non-empty allow list still finds no file
  // operation here: this platform does not implement them.
  const auto& authority = call.app.context().authority;
  const acl::Scope* scope = authority ? authority->global_scope(key()) : nullptr;
  if (!scope || scope->allow.empty()) {
    // Paths is empty only when watch gets an empty array, and then the message has no path to
    // name.
    if (paths.empty()) return call.responder.reject("the file-access scope allows no path");
    return call.responder.reject(fmt::format(
        "forbidden path: {}: the file-access scope allows no path", json_text(paths.front())));
  }
  call.responder.reject(not_supported_text(key(), command));
}

}  // namespace platform::facilities
