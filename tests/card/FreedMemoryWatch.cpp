#include "tests/card/FreedMemoryWatch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <cryptopp/misc.h>

#if !defined(__SANITIZE_ADDRESS__)
#include <malloc.h>
#endif

namespace {

constexpr std::size_t kRun = 8;  // bytes of a secret that count as a part of it
constexpr std::size_t kSizesKept = 8;

struct Watch {
    std::vector<std::uint64_t> runs;  // every run of the secrets, sorted
    std::atomic<bool> counting{true};
    std::atomic<std::size_t> leftBehind{0};
    std::atomic<std::size_t> sizes[kSizesKept] = {};
};

std::atomic<Watch*> g_armed{nullptr};

// Runs just before a block goes back to the heap; allocates nothing.
void SearchAndClear(void* block, std::size_t size) {
    Watch* watch = g_armed.load(std::memory_order_acquire);
    if (watch == nullptr || block == nullptr) return;
    auto* bytes = static_cast<unsigned char*>(block);
    for (std::size_t at = 0; at + kRun <= size; ++at) {
        std::uint64_t run;
        std::memcpy(&run, bytes + at, kRun);
        if (std::binary_search(watch->runs.begin(), watch->runs.end(), run)) {
            if (!watch->counting) break;
            const std::size_t n = watch->leftBehind.fetch_add(1);
            if (n < kSizesKept) watch->sizes[n] = size;
            break;
        }
    }
    CryptoPP::SecureWipeBuffer(bytes, size);  // a plain memset before free() is optimised away
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)

// The sanitizer's allocator interface (compiler-rt's allocator_interface.h).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);

namespace {

void OnAllocate(const volatile void*, std::size_t) {}

// Called before the block is released, while it still belongs to the program.
void OnFree(const volatile void* block) {
    if (g_armed.load(std::memory_order_acquire) == nullptr) return;
    SearchAndClear(const_cast<void*>(block), __sanitizer_get_allocated_size(block));
}

void InstallHooks() {
    static const bool installed = __sanitizer_install_malloc_and_free_hooks(OnAllocate, OnFree) != 0;
    (void)installed;
}

}  // namespace

#else

namespace {

void InstallHooks() {}

void Release(void* block) noexcept {
    if (block != nullptr && g_armed.load(std::memory_order_acquire) != nullptr)
        SearchAndClear(block, malloc_usable_size(block));
    std::free(block);
}

}  // namespace

// The library's operator new takes its blocks from malloc; these give them
// back after the search.
void operator delete(void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }

#endif

namespace cardtest {

struct FreedMemoryWatch::State {
    Watch watch;
};

namespace {

// The runs of the secrets, sorted, after those already in runs. Sized at
// once: a buffer given up while growing would leave runs of the secrets in
// the heap; the one it replaces is wiped.
void AddRuns(std::vector<std::uint64_t>& runs, const std::vector<sim::Bytes>& secrets) {
    std::size_t count = runs.size();
    for (const auto& secret : secrets) count += secret.size() >= kRun ? secret.size() - kRun + 1 : 0;
    std::vector<std::uint64_t> all;
    all.reserve(count);
    all.insert(all.end(), runs.begin(), runs.end());
    for (const auto& secret : secrets) {
        for (std::size_t at = 0; at + kRun <= secret.size(); ++at) {
            std::uint64_t run;
            std::memcpy(&run, secret.data() + at, kRun);
            all.push_back(run);
        }
    }
    std::sort(all.begin(), all.end());
    CryptoPP::SecureWipeBuffer(runs.data(), runs.size());
    runs.swap(all);
}

}  // namespace

FreedMemoryWatch::FreedMemoryWatch(const std::vector<sim::Bytes>& secrets) : state_(std::make_unique<State>()) {
    InstallHooks();
    AddRuns(state_->watch.runs, secrets);
    Watch* none = nullptr;
    if (!g_armed.compare_exchange_strong(none, &state_->watch)) std::abort();  // one watch at a time
}

void FreedMemoryWatch::Add(const std::vector<sim::Bytes>& secrets) {
    // Not searched while the list changes; what is freed meanwhile is the
    // list's own old buffer (wiped) and the test's.
    Watch* mine = &state_->watch;
    g_armed.compare_exchange_strong(mine, nullptr);
    AddRuns(state_->watch.runs, secrets);
    g_armed.store(&state_->watch);
}

FreedMemoryWatch::NotCounting::NotCounting(FreedMemoryWatch& watch) : watch_(watch) {
    watch_.state_->watch.counting = false;
}

FreedMemoryWatch::NotCounting::~NotCounting() { watch_.state_->watch.counting = true; }

FreedMemoryWatch::~FreedMemoryWatch() {
    Watch* mine = &state_->watch;
    g_armed.compare_exchange_strong(mine, nullptr);
    CryptoPP::SecureWipeBuffer(mine->runs.data(), mine->runs.size());
}

void FreedMemoryWatch::Restart() { state_->watch.leftBehind = 0; }

std::size_t FreedMemoryWatch::BlocksLeftBehind() const { return state_->watch.leftBehind.load(); }

std::vector<std::size_t> FreedMemoryWatch::SizesLeftBehind() const {
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < std::min(BlocksLeftBehind(), kSizesKept); ++i) sizes.push_back(state_->watch.sizes[i]);
    return sizes;
}

}  // namespace cardtest
