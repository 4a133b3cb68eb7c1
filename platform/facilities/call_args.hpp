// Small helpers to read a call's arguments and word their refusals, shared by the facilities and
// the application's own commands. Pure functions; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/app.hpp"
#include "platform/error.hpp"
#include "platform/json.hpp"

namespace platform::facilities {

// "plugin:KEY|COMMAND"
std::string full_name(std::string_view key, std::string_view command);

// "command plugin:KEY|COMMAND is not supported"
std::string not_supported_text(std::string_view key, std::string_view command);

// "invalid args `KEY` for command `COMMAND`: REASON"
Error arg_error(std::string_view command, std::string_view key, std::string_view reason);

// The value under `key` in the call's argument object, or nothing when it is absent (or null).
// Fails with the platform's argument-error text when the body is bytes or not an object.
Result<const nlohmann::json*> optional_arg(const Invoke& call, std::string_view command,
                                           std::string_view key);
// As above, and a missing key is an error too.
Result<const nlohmann::json*> required_arg(const Invoke& call, std::string_view command,
                                           std::string_view key);
// A required string argument.
Result<std::string> string_arg(const Invoke& call, std::string_view command, std::string_view key);

}  // namespace platform::facilities
