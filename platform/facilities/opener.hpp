// The open-with-default-handler facility ("shell"): opens http, https and mailto addresses with
// the system's default handler and refuses everything else, including running programs.
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/app.hpp"

namespace platform::facilities {

class Opener final : public Facility {
 public:
  std::string_view key() const override { return "shell"; }
  Result<const acl::PluginManifest*> manifest() const override;
  // "open" with `path` holding the address; answers null once handed to the default handler.
  void handle(std::string_view command, Invoke& call) override;
};

// Nothing when `url` may be opened, else the reason it is refused.
std::optional<std::string> refuse_url(std::string_view url);

}  // namespace platform::facilities
