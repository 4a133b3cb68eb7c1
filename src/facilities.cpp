#include "src/facilities.hpp"

namespace corvane {

// Stand-in until the facilities land: folder picker, file access, opener, start at login.
void register_facilities(platform::Builder&) {}

}  // namespace corvane
