// Running out of memory ends the process at once with a line naming the size that failed.
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
[[noreturn]] void allocation_failed(std::size_t size) {
  std::fprintf(stderr, "memory allocation of %zu bytes failed\n", size);
  std::abort();
}
void* allocate(std::size_t size) {
  // A zero-byte request still gets its own non-null block, as operator new must return one;
  // malloc(0) may return null, which would then be taken for a failure.
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  // Failure aborts instead of throwing std::bad_alloc, so callers never see an exception or a null
  // from any form of new.
  if (!p) allocation_failed(size);
  return p;
}
void* allocate_aligned(std::size_t size, std::align_val_t align) {
  auto a = static_cast<std::size_t>(align);
  if (size == 0) size = 1;
  // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 10 bytes
  // at alignment 64 gives (10 + 63) / 64 * 64 = 64.
  void* p = std::aligned_alloc(a, (size + a - 1) / a * a);
  if (!p) allocation_failed(size);
  return p;
}
}  // namespace

void* operator new(std::size_t size) {
  return allocate(size);
}
void* operator new[](std::size_t size) {
  return allocate(size);
}
void* operator new(std::size_t size, std::align_val_t a) {
  return allocate_aligned(size, a);
}
void* operator new[](std::size_t size, std::align_val_t a) {
  return allocate_aligned(size, a);
}
// Every delete form below frees with free, which matches both malloc and aligned_alloc above; the
// size and alignment arguments are not needed for that.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  std::free(p);
}
