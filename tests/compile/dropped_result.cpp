// Must not compile: a result of ours dropped unseen. Checked by ctest (compile.dropped_result),
// which expects the compiler's nodiscard error.
#include "platform/error.hpp"

platform::Result<> save();
platform::Expected<int, std::string> parse();

void caller() {
  (void)save();  // a deliberate drop is written out, and compiles
  save();
  parse();
}
