/*
 * Reads named members of a call's JSON argument object and words refusals in one fixed format.
 * find_arg does the lookup. optional_arg and required_arg differ only in how they treat a null or
 * absent member, and string_arg builds on required_arg to add a type check. Every refusal goes
 * through arg_error, so its text begins "invalid args `KEY` for command `COMMAND`:".
 */
#include "platform/facilities/call_args.hpp"

#include <fmt/format.h>

namespace platform::facilities {

Error arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  return Error(fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason));
}

namespace {

// The member under `key`, null included; nullptr when there is none.
Result<const nlohmann::json*> find_arg(const Invoke& call, std::string_view command,
                                       std::string_view key) {
  const auto* body = std::get_if<nlohmann::json>(&call.body);
  // A bytes payload has no keys, so any lookup on it fails rather than reading as absent.
  if (!body)
    return std::unexpected(arg_error(
        command, key,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                    command, key)));
  // A JSON body that is not an object, such as an array, reads as if the key were absent rather
  // than failing.
  if (!body->is_object()) return nullptr;
  const auto it = body->find(key);
  return it == body->end() ? nullptr : &*it;
}

}  // namespace

std::string full_name(std::string_view key, std::string_view command) {
  return fmt::format("plugin:{}|{}", key, command);
}

std::string not_supported_text(std::string_view key, std::string_view command) {
  return fmt::format("command {} is not supported", full_name(key, command));
}

Result<const nlohmann::json*> optional_arg(const Invoke& call, std::string_view command,
                                           std::string_view key) {
  auto v = find_arg(call, command, key);
  // A member present as null counts as absent here, so {"label": null} and {} give the same
  // answer.
  if (v && *v && (*v)->is_null()) return nullptr;
  return v;
}

Result<const nlohmann::json*> required_arg(const Invoke& call, std::string_view command,
                                           std::string_view key) {
  auto v = find_arg(call, command, key);
  // Only a missing key fails here. A member present as null passes and is left to the caller's
  // type check, as in string_arg.
  if (v && !*v)
    return std::unexpected(
        arg_error(command, key, fmt::format("command {} missing required key {}", command, key)));
  return v;
}

Result<std::string> string_arg(const Invoke& call, std::string_view command, std::string_view key) {
  auto v = required_arg(call, command, key);
  if (!v) return std::unexpected(v.error());
  if (!(*v)->is_string())
    return std::unexpected(arg_error(
        command, key, fmt::format("invalid type: {}, expected a string", json_found(**v))));
  return (*v)->get<std::string>();
}

}  // namespace platform::facilities
