// The heap's peak, counted at the global operator new and delete, so that a
// benchmark can report the bytes an operation held at most.
#include "peak_heap.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

#include <malloc.h>

namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void *counted(std::size_t n) {
    void *p = std::malloc(n ? n : 1);
    if (!p)
        throw std::bad_alloc();
    const std::size_t now = live.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    return p;
}

void uncounted(void *p) noexcept {
    if (!p)
        return;
    live.fetch_sub(malloc_usable_size(p));
    std::free(p);
}

} // namespace

void *operator new(std::size_t n) { return counted(n); }
void *operator new[](std::size_t n) { return counted(n); }
void operator delete(void *p) noexcept { uncounted(p); }
void operator delete[](void *p) noexcept { uncounted(p); }
void operator delete(void *p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void *p, std::size_t) noexcept { uncounted(p); }

namespace omra::benchmarks {

std::size_t heapInUse() { return live.load(); }

std::size_t resetHeapPeak() {
    peak.store(live.load());
    return live.load();
}

std::size_t heapPeak() { return peak.load(); }

} // namespace omra::benchmarks
