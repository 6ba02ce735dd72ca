#pragma once

#include <QtGlobal>

// The descriptors the process may hold, and the way out when its threads cannot be waited for.
namespace platform {

// At start: raises the soft limit of open files to the hard one, which is as far as an
// unprivileged process may go, and grows the process's table of descriptors towards it while the
// process has a single thread. Returns the soft limit in effect afterwards.
qint64 raiseOpenFileLimit();

// The soft limit of open files that the process was started with, before any raise: programs the
// server starts get it back. Raw, as the system gives it (no bound is the largest value).
unsigned long long startingOpenFileLimit();

// The soft limit of open files in effect now; a limit without bound reads as INT_MAX.
qint64 openFileLimit();

// The descriptors open in the process now; -1 when they cannot be counted.
int openDescriptorCount();

// Program end while threads still run that cannot be told to stop: leaves the process at once
// with `code`. Neither destructors nor exit handlers run, so no object that those threads use is
// destroyed under them. The caller flushes what must reach a file first.
[[noreturn]] void leaveProcess(int code);

// Descriptors kept free for the process itself: its listeners, the debug log, settings writes,
// Qt's wake-ups and the accept of a connection that is then refused. A terminal can then only
// make its own further opens fail, never the process.
constexpr int kDescriptorReserve = 32;

// True when `count` more descriptors, beside those open and those that requests have promised
// (see DescriptorClaim), would still leave the reserve free. Also true when the open descriptors
// cannot be counted at all (no /proc): the reserve is then not checked, and
// reserveUncheckedNotice() says so. Costs the same whatever the kernel and however many
// descriptors are open (see DescriptorClaim).
bool descriptorsToSpare(int count);

// A request's promise of the descriptors it is about to open, made together with the check of
// the reserve: requests that check at the same time see each other's promises, so that together
// they never open into the reserve. Granted (true) as descriptorsToSpare would answer.
//
// The open descriptors are counted at most every few milliseconds, by whichever request finds
// the last count stale, and every check between two counts adds what was promised since the last
// one began: a check costs a few atomic operations, not a walk of /proc/self/fd (older kernels
// give no cheaper count). Only a check that would leave less than a second reserve free waits for
// a count begun after it started, shared by every check waiting beside it; so a request is refused
// only when the descriptors really free, less the promises of opens not yet made, would enter the
// reserve.
//
// The promise covers the opens still to come: opened() gives it back once they are done (succeeded
// or failed), and the end of the claim gives back what is left.
class DescriptorClaim
{
public:
    // What the request's opens leave open once the claim ends.
    enum class Opens {
        // Descriptors it keeps (an open file, an SQL base): counted as open until the next count.
        Kept,
        // Nothing: it closed them all (a folder listing, a created file, a finished conversion).
        Closed,
    };

    explicit DescriptorClaim(int count, Opens opens = Opens::Kept);
    ~DescriptorClaim();
    DescriptorClaim(const DescriptorClaim &) = delete;
    DescriptorClaim &operator=(const DescriptorClaim &) = delete;

    explicit operator bool() const { return granted; }

    // The opens this claim covered are done: what they opened is counted from now on as open.
    void opened();

private:
    // Gives back what is still promised, as opened (counted until the next count) or as closed.
    void giveBack(bool stillOpen);

    int promised = 0;
    bool granted = false;
    bool keeps = true;
    // The claim that was the thread's own before this one (see descriptorsOpened).
    DescriptorClaim *outer = nullptr;
};

// For work that opens its files deep below the request that claimed them (a conversion): the
// thread's newest claim is told that its opens are done. Nothing when the thread has none.
void descriptorsOpened();

// Descriptors opened without a claim (an accepted connection): the checks count them as open
// until the next count.
void descriptorsOpenedBeside(int count);

// The times the open descriptors were counted since the start, for the tests and the bench.
quint64 descriptorCountsTaken();

// The next check counts the open descriptors anew (the tests move the process folder).
void forgetDescriptorCount();

// True once: at the first call after a check found that the open descriptors cannot be counted.
// The caller tells the operator that the reserve is not checked.
bool reserveUncheckedNotice();

} // namespace platform
