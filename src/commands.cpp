#include "src/commands.hpp"

namespace corvane {

bool invoke_handler(platform::Invoke&) { return false; }

}  // namespace corvane
