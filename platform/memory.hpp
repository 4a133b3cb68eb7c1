// Gives memory the allocator holds free back to the system. A burst of work can leave a peak of
// freed memory in the allocator's pools that a long-running program would otherwise keep.
// Any thread; costs a walk of the pools, so call it after large pieces of work only.
#pragma once

namespace platform {

void release_free_memory();

}  // namespace platform
