// Arbitrary bytes into the glob translator: it must not crash, leak or recurse without bound.
// A pattern it accepts must build into a set, and a pattern of plain characters must match
// exactly itself.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/glob/glob.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view glob(reinterpret_cast<const char*>(data), size);
  auto pattern = platform::glob::Pattern::compile(glob);
  if (!pattern) return 0;
  auto set = platform::glob::GlobSet::build({*pattern});
  if (!set) std::abort();
  bool plain = glob.find_first_of("?*[]{},") == std::string_view::npos;
  if (plain && !set->is_match(glob)) std::abort();
  (void)set->is_match("/notes/sub/a.md");
  return 0;
}
