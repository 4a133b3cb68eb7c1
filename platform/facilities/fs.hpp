// The file-access facility ("fs"). Every path is checked against the facility's global scope; an
// empty allow list admits no path, so with this program's scope every call is refused with a
// clear error. This platform carries out no file operation for pages. Main thread only.
#pragma once

#include "platform/app.hpp"

namespace platform::facilities {

class Fs final : public Facility {
 public:
  std::string_view key() const override { return "fs"; }
  Result<const acl::PluginManifest*> manifest() const override;
  void handle(std::string_view command, Invoke& call) override;
};

}  // namespace platform::facilities
