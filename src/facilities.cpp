#include "src/facilities.hpp"

#include "platform/facilities/autostart.hpp"
#include "platform/facilities/core.hpp"
#include "platform/facilities/dialog.hpp"
#include "platform/facilities/fs.hpp"
#include "platform/facilities/opener.hpp"

namespace corvane {

void register_facilities(platform::Builder& builder) {
  // The platform's own ("core:*"), which the page's grant names as well.
  for (auto& f : platform::facilities::core_facilities()) builder.plugin(std::move(f));
  builder.plugin(std::make_unique<platform::facilities::Dialog>())
      .plugin(std::make_unique<platform::facilities::Fs>())
      .plugin(std::make_unique<platform::facilities::Opener>())
      // A start at login is told apart by this argument, though the program reads none.
      .plugin(std::make_unique<platform::facilities::Autostart>(
          std::vector<std::string>{"--background"}));
}

}  // namespace corvane
