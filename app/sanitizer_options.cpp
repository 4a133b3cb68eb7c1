// Sanitised builds only (chosen in CMake): the runtime's defaults, so that the binary is quiet
// however it is started, not only under the test runner. UBSAN_OPTIONS still adds to them.
#include <unistd.h>

namespace {

// WebKit's libraries are built without RTTI and release shared pointers through the copies of
// libstdc++'s code that this executable exports; the vptr check then misreads their control
// blocks (see ubsan.supp). Without the file (a moved build) the check simply stays loud.
constexpr char kWithSuppressions[] = "print_stacktrace=1:suppressions=" CORVANE_UBSAN_SUPPRESSIONS;
constexpr char kPlain[] = "print_stacktrace=1";

}  // namespace

extern "C" const char* __ubsan_default_options() {
  return ::access(CORVANE_UBSAN_SUPPRESSIONS, R_OK) == 0 ? kWithSuppressions : kPlain;
}
