// The dialog facility ("dialog"): the native folder picker. Only folder choice is offered; other
// dialogs answer a "not supported" error. Main thread only, as every facility.
#pragma once

#include "platform/app.hpp"

namespace platform::facilities {

class Dialog final : public Facility {
 public:
  std::string_view key() const override { return "dialog"; }
  Result<const acl::PluginManifest*> manifest() const override;
  // "open" with `options.directory` true: answers the chosen folder as a JSON string (an array of
  // it when `options.multiple` is true), or null when the user cancels.
  void handle(std::string_view command, Invoke& call) override;
};

}  // namespace platform::facilities
