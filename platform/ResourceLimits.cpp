#include "ResourceLimits.h"

#include "TestSeams.h"
#include "UniqueFd.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

// Read while static objects are built, before main() can raise the limit.
const rlim_t startingSoftLimit = [] {
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}();

// The descriptors that requests have promised and not yet given back, in the low half; the high
// half is a running total (modulo 2^32) of the descriptors given back. Both change in one atomic
// step, so a check sees every descriptor either still promised or given back since a count began.
std::atomic<std::uint64_t> promises{0};
constexpr std::uint64_t kPromisedMask = 0xFFFFFFFFu;
constexpr int kGivenBackShift = 32;

// Set when a count found no /proc; the operator is told once.
std::atomic<bool> uncounted{false};
std::atomic<bool> uncountedTold{false};

// What a count gives besides a number of descriptors.
constexpr int kUncountable = -1; // nothing to count them with
constexpr int kNoneFree = -2;    // the count needed a descriptor, and none was left

// The walk of the folder, for kernels before 6.2. Apart from countOpen() so that its 8 KiB of
// entries are no part of the fast path's stack frame: touched at a session's first request, that
// stack page would cost each new session thread a page fault.
__attribute__((noinline)) int walkOpen(const QByteArray &folderPath)
{
    UniqueFd folder(::open(folderPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!folder.isValid())
        return errno == EMFILE || errno == ENFILE ? kNoneFree : kUncountable;
    // The raw entries: no allocation, and one system call for hundreds of descriptors.
    alignas(8) char entries[8192];
    int count = 0;
    for (;;) {
        const long n = ::syscall(SYS_getdents64, folder.get(), entries, sizeof entries);
        if (n < 0)
            return kUncountable;
        if (n == 0)
            break;
        for (long at = 0; at < n;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(entries + at);
            if (entry->d_name[0] != '.')
                ++count;
            at += entry->d_reclen;
        }
    }
    // The folder's own descriptor is not the process's.
    return count - 1;
}

int countOpen()
{
    const QByteArray folderPath = procPath("/proc/self/fd");
    // Linux 6.2 and later give the count as the folder's size, without a descriptor and without
    // a walk of the table.
    struct stat folderState{};
    if (!descriptorWalkForced() && ::stat(folderPath.constData(), &folderState) == 0 && folderState.st_size > 0)
        return int(folderState.st_size);
    return walkOpen(folderPath);
}

// The last count, shared by every check until it is stale: the descriptors it found (or
// kUncountable, kNoneFree) in the low half, and in the high half the running total of the
// descriptors given back as it was just before the count began. A descriptor a claim opened
// after that moment is either still promised or given back since: the checks add both.
std::atomic<std::uint64_t> lastCount{0};
std::atomic<std::int64_t> lastCountAt{0}; // 0: never, stale at once
// The counts begun and the one the last count is, so that a check can tell a count begun after it
// started from one that was already under way.
std::atomic<std::uint32_t> countsBegun{0};
std::atomic<std::uint32_t> lastCountNumber{0};
// How long a count stays fresh: a few milliseconds, or four times what the last count took, so
// that counting takes at most a quarter of one thread however many descriptors a walk meets.
constexpr std::int64_t kMinFreshNs = 4'000'000;
std::atomic<std::int64_t> freshForNs{kMinFreshNs};
std::atomic<std::uint64_t> countsTaken{0};
// One count at a time: the checks that wait for one share it.
std::mutex counting;

// Below this many free beyond the reserve, a check does not trust a count taken before it started:
// what opened since without a claim (accepted connections, SQLite's own journals) is then counted.
constexpr qint64 kCountedMargin = kDescriptorReserve;

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int openOf(std::uint64_t count)
{
    return int(std::int32_t(std::uint32_t(count & kPromisedMask)));
}

// Called with `counting` held.
std::uint64_t takeCount()
{
    countsBegun.fetch_add(1);
    const std::uint64_t before = promises.load();
    const std::int64_t began = steadyNs();
    const int open = countOpen();
    const std::int64_t took = steadyNs() - began;
    const std::uint64_t count = (before & ~kPromisedMask) | std::uint64_t(std::uint32_t(open));
    lastCount.store(count);
    lastCountAt.store(began);
    lastCountNumber.store(countsBegun.load());
    freshForNs.store(std::max(kMinFreshNs, 4 * took));
    countsTaken.fetch_add(1);
    return count;
}

// The last count, counted anew first when it is stale and no other thread is counting. Before
// the first count there is nothing to go on: the first checks wait for it.
std::uint64_t recentCount()
{
    const std::int64_t now = steadyNs();
    if (now - lastCountAt.load() < freshForNs.load())
        return lastCount.load();
    if (lastCountNumber.load() == 0) {
        const std::lock_guard<std::mutex> held(counting);
        return lastCountNumber.load() == 0 ? takeCount() : lastCount.load();
    }
    if (counting.try_lock()) {
        const std::lock_guard<std::mutex> held(counting, std::adopt_lock);
        if (now - lastCountAt.load() >= freshForNs.load())
            return takeCount();
    }
    return lastCount.load();
}

// A count begun after `begunBefore` counts had begun: the one that another check took while this
// one waited, or a new one.
std::uint64_t countBegunAfter(std::uint32_t begunBefore)
{
    const std::lock_guard<std::mutex> held(counting);
    if (std::int32_t(lastCountNumber.load() - begunBefore) > 0)
        return lastCount.load();
    return takeCount();
}

// The descriptors that may be open now: those of the count, those given back since it began
// (opened after it, perhaps) and those still promised.
qint64 mayBeOpen(std::uint64_t count, std::uint64_t promiseState)
{
    const std::uint32_t givenBackSince =
        std::uint32_t(promiseState >> kGivenBackShift) - std::uint32_t(count >> kGivenBackShift);
    return qint64(openOf(count)) + qint64(givenBackSince) + qint64(promiseState & kPromisedMask);
}

enum class Check { Refused, Granted, Uncounted };

// The check of descriptorsToSpare and DescriptorClaim; with `promise`, the count is added to the
// promises in the same step as the check that grants it.
Check checkReserve(int count, bool promise)
{
    count = std::max(count, 0);
    const qint64 limit = openFileLimit();
    const std::uint32_t begunBefore = countsBegun.load();
    std::uint64_t last = recentCount();
    bool countedSinceStart = false;
    std::uint64_t state = promises.load();
    for (;;) {
        const int open = openOf(last);
        if (open == kUncountable) {
            uncounted = true;
            return Check::Uncounted;
        }
        const qint64 left = open == kNoneFree ? -1 : limit - mayBeOpen(last, state) - count;
        if (left < kDescriptorReserve + kCountedMargin && !countedSinceStart) {
            last = countBegunAfter(begunBefore);
            countedSinceStart = true;
            state = promises.load();
            continue;
        }
        if (left < kDescriptorReserve)
            return Check::Refused;
        // A failed exchange loads the state anew; the count stays: a lost race costs no count.
        if (!promise || count == 0 || promises.compare_exchange_weak(state, state + std::uint64_t(count)))
            return Check::Granted;
    }
}

thread_local DescriptorClaim *threadClaim = nullptr;

// The kernel grows a process's table of descriptors by doubling it when an open goes past its
// end, and in a process of several threads each growth waits for an RCU grace period: 10 to 20
// ms in which the thread that opened stands still (a terminal's OpenFile, an accept). Grown once
// at start, while the process has a single thread, the table costs nothing to grow; this many
// slots (512 KiB of the kernel's memory) cover some 8,000 terminals, beyond which it grows as
// before.
constexpr qint64 kGrownTableSlots = 65536;

void growDescriptorTable(int slots)
{
    if (slots <= 0)
        return;
    const UniqueFd any(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // The lowest free descriptor at or above the last slot: the table now reaches it.
    if (any.isValid()) {
        const UniqueFd last(::fcntl(any.get(), F_DUPFD_CLOEXEC, slots - 1));
    }
}

} // namespace

unsigned long long startingOpenFileLimit()
{
    return startingSoftLimit;
}

qint64 raiseOpenFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // A hard limit without bound is more than the kernel takes for a soft one; the old
        // limit then stays.
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    const qint64 soft = openFileLimit();
    growDescriptorTable(int(std::min<qint64>(soft, kGrownTableSlots)));
    return soft;
}

qint64 openFileLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(INT_MAX))
        return INT_MAX;
    return qint64(limit.rlim_cur);
}

int openDescriptorCount()
{
    const int open = countOpen();
    return open < 0 ? -1 : open;
}

void leaveProcess(int code)
{
    std::_Exit(code);
}

bool descriptorsToSpare(int count)
{
    return checkReserve(count, false) != Check::Refused;
}

DescriptorClaim::DescriptorClaim(int count, Opens opens) : keeps(opens == Opens::Kept)
{
    const Check check = checkReserve(count, true);
    granted = check != Check::Refused;
    if (check == Check::Granted && count > 0) {
        promised = count;
        outer = std::exchange(threadClaim, this);
    }
}

DescriptorClaim::~DescriptorClaim()
{
    giveBack(keeps);
}

void DescriptorClaim::opened()
{
    giveBack(true);
}

void DescriptorClaim::giveBack(bool stillOpen)
{
    if (promised <= 0)
        return;
    const std::uint64_t given = std::uint64_t(std::exchange(promised, 0));
    // Given back as opened, the descriptors count beside the last count, which may have missed
    // them; closed, they are simply no longer promised.
    promises.fetch_add(stillOpen ? (given << kGivenBackShift) - given : ~given + 1);
    if (threadClaim == this)
        threadClaim = outer;
}

void descriptorsOpened()
{
    if (threadClaim)
        threadClaim->opened();
}

void descriptorsOpenedBeside(int count)
{
    if (count > 0)
        promises.fetch_add(std::uint64_t(count) << kGivenBackShift);
}

quint64 descriptorCountsTaken()
{
    return countsTaken.load();
}

void forgetDescriptorCount()
{
    lastCountAt.store(0);
}

bool reserveUncheckedNotice()
{
    return uncounted.load() && !uncountedTold.exchange(true);
}

} // namespace platform
