#include "platform/memory.hpp"

#include <malloc.h>

namespace platform {

void release_free_memory() {
  malloc_trim(0);  // glibc: also returns whole free pages from the middle of every arena
}

}  // namespace platform
