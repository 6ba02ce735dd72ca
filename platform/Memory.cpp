#include "Memory.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// The sanitizers bring allocators of their own: the C library's then serves nothing, and a
// give-back from two threads at once would be the first use of it, which it does not guard.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VOREL_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define VOREL_OWN_ALLOCATOR 1
#endif
#endif

#if defined(__GLIBC__) && !defined(VOREL_OWN_ALLOCATOR)
#define VOREL_TUNE_ALLOCATOR 1
#include <malloc.h>
#endif

namespace platform {

namespace {

// The C library gives threads arenas of their own, up to eight per core; each keeps what was freed
// into it, and freed memory spread over many arenas sits in pages that are partly in use. Sessions
// mostly wait on their terminals and take small blocks from their threads' caches, so they gain
// nothing from many arenas (the bench gave the same figures with 1 to 8 on 8 cores), while each
// arena more adds pages that stay partly in use: under 200 busy terminals for 40 minutes the
// memory grew by 25 to 30 % with 8 arenas and by 17 to 24 % with 2.
constexpr int kMostArenas = 2;
// Blocks from this size up (the C library's own starting bound) are mapped on their own and
// unmapped when freed. Left to itself, the library raises the bound to the largest block freed so
// far, and the bound for giving back the top of each arena to twice that: after one long request,
// every large buffer stays in the heap and each arena may keep megabytes at its top.
constexpr int kMapThreshold = 128 * 1024;
// A give-back walks every arena under its lock: 1 to 3 ms in a busy server.
constexpr std::int64_t kGiveBackIntervalMs = 1000;

std::atomic<int> servingSessions{0};
std::mutex pacingLock;
GiveBackPacing pacing(kGiveBackIntervalMs);

std::int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

void setUpAllocator()
{
#if defined(VOREL_TUNE_ALLOCATOR)
    const int cores = int(std::thread::hardware_concurrency());
    ::mallopt(M_ARENA_MAX, std::min(std::max(cores, 1), kMostArenas));
    ::mallopt(M_MMAP_THRESHOLD, kMapThreshold);
#endif
}

bool GiveBackPacing::sessionEnded(int serving, std::int64_t nowMs)
{
    const bool halved = serving < servingAtLast && 2 * std::int64_t(serving) <= servingAtLast;
    if (givenBack && nowMs - lastMs < intervalMs && !halved)
        return false;
    givenBack = true;
    lastMs = nowMs;
    servingAtLast = serving;
    return true;
}

ServingSession::ServingSession()
{
    ++servingSessions;
}

ServingSession::~ServingSession()
{
    const int serving = --servingSessions;
    bool giveBack = false;
    {
        std::lock_guard<std::mutex> guard(pacingLock);
        giveBack = pacing.sessionEnded(serving, monotonicMs());
    }
#if defined(VOREL_TUNE_ALLOCATOR)
    // Free pages inside the arenas go back as well, not only the top of the main heap.
    if (giveBack)
        ::malloc_trim(0);
#else
    static_cast<void>(giveBack);
#endif
}

} // namespace platform
