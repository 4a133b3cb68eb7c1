// Temporary stand-in until the core facilities land. Delete this file when they exist.
#include "platform/app.hpp"
#include "platform/facilities/core.hpp"

namespace platform::facilities {
std::vector<std::unique_ptr<Facility>> core_facilities() { return {}; }
}  // namespace platform::facilities
