// Registers the platform facilities the agent uses, in their fixed order. Main thread.
#pragma once

#include "platform/app.hpp"

namespace corvane {

void register_facilities(platform::Builder& builder);

}  // namespace corvane
