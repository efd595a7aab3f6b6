#include "tests/card/FreedMemoryWatch.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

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

// Whether a block holds a run of a secret; allocates nothing.
bool HoldsSecret(const Watch& watch, const void* block, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (std::size_t at = 0; at + kRun <= size; ++at) {
        std::uint64_t run;
        std::memcpy(&run, bytes + at, kRun);
        if (std::binary_search(watch.runs.begin(), watch.runs.end(), run)) return true;
    }
    return false;
}

// Runs just before a block goes back to the heap; allocates nothing.
void SearchAndClear(void* block, std::size_t size) {
    Watch* watch = g_armed.load(std::memory_order_acquire);
    if (watch == nullptr || block == nullptr) return;
    if (watch->counting && HoldsSecret(*watch, block, size)) {
        const std::size_t n = watch->leftBehind.fetch_add(1);
        if (n < kSizesKept) watch->sizes[n] = size;
    }
    CryptoPP::SecureWipeBuffer(static_cast<unsigned char*>(block), size);  // a plain memset before free() is optimised away
}

// The blocks in use that were taken while a watch was armed and counting,
// with their sizes. The table's own nodes come from malloc, past the hooks.
template <class T>
struct MallocAllocator {
    using value_type = T;
    MallocAllocator() = default;
    template <class U>
    MallocAllocator(const MallocAllocator<U>&) {}
    T* allocate(std::size_t n) {
        void* p = std::malloc(n * sizeof(T));
        if (p == nullptr) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) { std::free(p); }
    template <class U>
    bool operator==(const MallocAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const MallocAllocator<U>&) const { return false; }
};
struct LiveBlocks {
    std::mutex lock;
    std::unordered_map<const void*, std::size_t, std::hash<const void*>, std::equal_to<const void*>,
                       MallocAllocator<std::pair<const void* const, std::size_t>>>
        sizes;
};
LiveBlocks& Live() {
    static LiveBlocks* live = new (std::malloc(sizeof(LiveBlocks))) LiveBlocks();  // never freed
    return *live;
}
// Under the sanitizer's hooks, the table's own allocations come back here.
thread_local bool t_inTable = false;
// From the arming of a watch to its end, also while a watch changes its
// secrets: every block given back leaves the table.
std::atomic<bool> g_liveTable{false};

// Runs as soon as a block is taken. While a watch is armed the block starts
// cleared: the heap hands out memory that others used before, and bytes of
// a secret freed while no watch was armed (another test's, or the
// simulator's) would otherwise show in it until written over. So what the
// watch finds in a block was put there after it was taken.
void Taken(void* block, std::size_t size) {
    Watch* watch = g_armed.load(std::memory_order_acquire);
    if (watch == nullptr || block == nullptr || t_inTable) return;
    std::memset(block, 0, size);
    if (!watch->counting) return;
    t_inTable = true;
    {
        LiveBlocks& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        live.sizes[block] = size;
    }
    t_inTable = false;
}

void Given(const void* block) {
    if (!g_liveTable.load(std::memory_order_acquire) || block == nullptr || t_inTable) return;
    t_inTable = true;
    {
        LiveBlocks& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        live.sizes.erase(block);
    }
    t_inTable = false;
}

void ForgetLiveBlocks() {
    t_inTable = true;
    {
        LiveBlocks& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        live.sizes.clear();
    }
    t_inTable = false;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)

// The sanitizer's allocator interface (compiler-rt's allocator_interface.h).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
extern "C" std::size_t __sanitizer_get_allocated_size(const volatile void* block);

namespace {

void OnAllocate(const volatile void* block, std::size_t size) { Taken(const_cast<void*>(block), size); }

// Called before the block is released, while it still belongs to the program.
void OnFree(const volatile void* block) {
    Given(const_cast<const void*>(block));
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
    Given(block);
    if (block != nullptr && g_armed.load(std::memory_order_acquire) != nullptr)
        SearchAndClear(block, malloc_usable_size(block));
    std::free(block);
}

void* Take(std::size_t size) {
    void* block = std::malloc(size != 0 ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    Taken(block, size);
    return block;
}

}  // namespace

// Blocks from malloc, as the library's own operator new takes them, noted
// while a watch counts; the library's other forms of operator new come here.
void* operator new(std::size_t size) { return Take(size); }
void* operator new[](std::size_t size) { return Take(size); }
// These give them back after the search.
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
    ForgetLiveBlocks();
    g_liveTable = true;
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

FreedMemoryWatch::NotCounting::NotCounting(FreedMemoryWatch& watch)
    : watch_(watch), wasCounting_(watch.state_->watch.counting.exchange(false)) {}

FreedMemoryWatch::NotCounting::~NotCounting() { watch_.state_->watch.counting = wasCounting_; }

FreedMemoryWatch::~FreedMemoryWatch() {
    Watch* mine = &state_->watch;
    g_armed.compare_exchange_strong(mine, nullptr);
    g_liveTable = false;
    ForgetLiveBlocks();
    CryptoPP::SecureWipeBuffer(mine->runs.data(), mine->runs.size());
}

void FreedMemoryWatch::Restart() { state_->watch.leftBehind = 0; }

std::size_t FreedMemoryWatch::BlocksLeftBehind() const { return state_->watch.leftBehind.load(); }

std::size_t FreedMemoryWatch::LiveBlocksHolding() const {
    std::size_t holding = 0;
    t_inTable = true;
    {
        LiveBlocks& live = Live();
        std::lock_guard<std::mutex> guard(live.lock);
        for (const auto& [block, size] : live.sizes) holding += HoldsSecret(state_->watch, block, size) ? 1 : 0;
    }
    t_inTable = false;
    return holding;
}

std::vector<std::size_t> FreedMemoryWatch::SizesLeftBehind() const {
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < std::min(BlocksLeftBehind(), kSizesKept); ++i) sizes.push_back(state_->watch.sizes[i]);
    return sizes;
}

}  // namespace cardtest
