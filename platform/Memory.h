#pragma once

#include <cstdint>

namespace platform {

// Sets the C library's allocator up for a server whose sessions are threads that come and go, so
// that its memory levels off near what the work needs: two arenas (one on a single core) shared
// by every thread, and large blocks always mapped on their own. Called first in main(), before any
// thread starts.
void setUpAllocator();

// When the memory sessions freed is given back to the system: at most once per interval while
// the server stays busy, so that a busy server does not pay for it at every session's end, and
// at once when half or fewer of the sessions served at the last give-back remain, so that a crowd
// that leaves is followed within a few give-backs, the last one when the last session ends.
class GiveBackPacing
{
public:
    explicit constexpr GiveBackPacing(std::int64_t intervalMs) : intervalMs(intervalMs) {}
    // A session ended at `nowMs`, leaving `serving` sessions: true when the memory goes back now.
    bool sessionEnded(int serving, std::int64_t nowMs);

private:
    const std::int64_t intervalMs;
    bool givenBack = false;
    std::int64_t lastMs = 0;
    int servingAtLast = 0;
};

// Lives as long as a session serves on its thread; when it ends, the memory the sessions freed
// goes back to the system as GiveBackPacing says.
class ServingSession
{
public:
    ServingSession();
    ~ServingSession();
    ServingSession(const ServingSession &) = delete;
    ServingSession &operator=(const ServingSession &) = delete;
};

} // namespace platform
