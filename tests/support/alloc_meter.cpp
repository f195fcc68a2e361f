/*
 * Keeps running byte counts of the process's heap in three atomics that threads update without a
 * lock: what is held, its peak and the largest block. Under a sanitizer, hooks feed them;
 * otherwise the malloc family is defined here, forwards to glibc's __libc_ functions and counts
 * what those return. AllocMeter's functions read or reset the same counters.
 */
#include "support/alloc_meter.h"

#include <atomic>
#include <cstddef>

namespace {
std::atomic<int64_t> g_held{0};
std::atomic<int64_t> g_peak{0};
std::atomic<int64_t> g_largest{0};

// A failed exchange reloads l, so the loop ends once this size is stored or another thread has
// stored one at least as large.
void block(int64_t size) {
    int64_t l = g_largest.load(std::memory_order_relaxed);
    while (size > l && !g_largest.compare_exchange_weak(l, size, std::memory_order_relaxed)) {
    }
}

// fetch_add returns the old total, so adding `by` again gives the total just after this change.
// With 100 held and a peak of 120, growing by 50 makes the peak 150; shrinking by 50 afterwards
// leaves it there.
void grow(int64_t by) {
    const int64_t now = g_held.fetch_add(by, std::memory_order_relaxed) + by;
    int64_t p = g_peak.load(std::memory_order_relaxed);
    while (now > p && !g_peak.compare_exchange_weak(p, now, std::memory_order_relaxed)) {
    }
}
} // namespace

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer owns malloc: count through its allocation hooks instead of replacing it. Its
// interface, declared here: g++ installs the runtime without the header.
extern "C" {
size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
}

namespace {
void onMalloc(const volatile void* p, size_t n) {
    if (p) {
        block(int64_t(n));
        grow(int64_t(n));
    }
}
// The hook gets only the pointer, so the size to subtract comes from the sanitizer.
void onFree(const volatile void* p) {
    if (p)
        grow(-int64_t(__sanitizer_get_allocated_size(p)));
}
[[maybe_unused]] const int g_hooked = __sanitizer_install_malloc_and_free_hooks(onMalloc, onFree);
} // namespace
#else
#include <malloc.h>

#include <cerrno>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
// Counts the usable size, which can exceed the request, because free() can read that same figure
// back from the pointer.
void* counted(void* p) {
    if (p) {
        block(int64_t(malloc_usable_size(p)));
        grow(int64_t(malloc_usable_size(p)));
    }
    return p;
}
} // namespace

extern "C" {
void* malloc(size_t n) {
    return counted(__libc_malloc(n));
}
void* calloc(size_t n, size_t size) {
    return counted(__libc_calloc(n, size));
}
void free(void* p) {
    // The size must be read before the block is released.
    if (p)
        g_held.fetch_sub(int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
    __libc_free(p);
}
void* realloc(void* p, size_t n) {
    // Read first, since p may no longer be valid after the call.
    const int64_t before = p ? int64_t(malloc_usable_size(p)) : 0;
    void* q = __libc_realloc(p, n);
    if (q) {
        block(int64_t(malloc_usable_size(q)));
        // Only the difference counts: from 24 usable bytes to 40 adds 16. A null result with n
        // above zero leaves the old block allocated, so nothing changes.
        grow(int64_t(malloc_usable_size(q)) - before);
    } else if (n == 0)
        grow(-before);
    return q;
}
void* memalign(size_t alignment, size_t n) {
    return counted(__libc_memalign(alignment, n));
}
void* aligned_alloc(size_t alignment, size_t n) {
    return counted(__libc_memalign(alignment, n));
}
int posix_memalign(void** out, size_t alignment, size_t n) {
    void* p = __libc_memalign(alignment, n);
    if (!p)
        return ENOMEM;
    *out = counted(p);
    return 0;
}
}

#endif

namespace AllocMeter {
int64_t held() {
    return g_held.load();
}
int64_t peak() {
    return g_peak.load();
}
int64_t largestBlock() {
    return g_largest.load();
}
void resetPeak() {
    g_peak.store(g_held.load());
    g_largest.store(0);
}
} // namespace AllocMeter
