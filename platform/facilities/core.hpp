// The platform's built-in facilities (window, event, app, ...), registered by every builder.
#pragma once

#include <memory>
#include <vector>

#include "platform/app.hpp"

namespace platform::facilities {

std::vector<std::unique_ptr<Facility>> core_facilities();

}  // namespace platform::facilities
