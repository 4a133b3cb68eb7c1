// The command handler for the page's seven commands. Main thread only.
#pragma once

#include "platform/app.hpp"

namespace corvane {

// True when the name is one of the seven commands (the call is then answered).
bool invoke_handler(platform::Invoke& call);

}  // namespace corvane
