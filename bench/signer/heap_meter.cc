#include "heap_meter.h"

#include <malloc.h>

#include <atomic>
#include <cstring>

// glibc's own entry points; the wrappers below count around them.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void __libc_free(void*);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {
std::atomic<std::size_t> inUse{0};
std::atomic<std::size_t> peak{0};

void grew(void* p) {
  if (p == nullptr) return;
  std::size_t now = inUse += malloc_usable_size(p);
  std::size_t seen = peak.load();
  while (now > seen && !peak.compare_exchange_weak(seen, now)) {
  }
}
void shrank(void* p) {
  if (p != nullptr) inUse -= malloc_usable_size(p);
}
}  // namespace

extern "C" {
void* malloc(std::size_t n) {
  void* p = __libc_malloc(n);
  grew(p);
  return p;
}
void* calloc(std::size_t n, std::size_t m) {
  void* p = __libc_calloc(n, m);
  grew(p);
  return p;
}
void* realloc(void* old, std::size_t n) {
  shrank(old);
  void* p = __libc_realloc(old, n);
  if (p == nullptr && n != 0) {
    grew(old);  // the old block is still there
    return nullptr;
  }
  grew(p);
  return p;
}
void free(void* p) {
  shrank(p);
  __libc_free(p);
}
void* memalign(std::size_t align, std::size_t n) {
  void* p = __libc_memalign(align, n);
  grew(p);
  return p;
}
int posix_memalign(void** out, std::size_t align, std::size_t n) {
  void* p = __libc_memalign(align, n);
  if (p == nullptr) return 12;  // ENOMEM
  grew(p);
  *out = p;
  return 0;
}
void* aligned_alloc(std::size_t align, std::size_t n) { return memalign(align, n); }
}

namespace dorvel::bench {
std::size_t heapInUse() { return inUse.load(); }
std::size_t heapPeak() { return peak.load(); }
void resetHeapPeak() { peak = inUse.load(); }
}  // namespace dorvel::bench
