#include "FileGuard.h"

#include "RetryEintr.h"
#include "UniqueFd.h"

#include <QFile>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

using FileId = std::pair<unsigned long long, unsigned long long>;

struct HeldFile
{
    int holds = 0;
    int writers = 0;
    int databases = 0;
};

// What a lookup by name found: the file, and for a journal's name the base it is named after.
struct Found
{
    FileId id;
    bool journal = false;
    FileId base;
    // A symbolic link, which a removal takes away as itself.
    bool link = false;
};

// Slots of the removals' record: a slot keeps the count at the last removal of any file that
// falls in it, so a removal of another file in the same slot costs a lookup again, never a miss.
constexpr int kRemovalSlotBits = 12;

// Every hold of the process. Each check of the holds and each change to them goes under one lock;
// no call that may touch a disk does (the lookups by name, the opens, unlinks and truncations): one
// slow call on a stalled disk or share must not stop every session's file commands. So that a
// removal still sees each hold that an open before it took, and an open never holds a removed
// file:
// - a file whose removal or truncation is under way outside the lock is busy: no hold is taken on
//   it, and no other removal or truncation starts on it, until that has ended;
// - what a name was found to stand for outside the lock is used under it only while no removal of
//   that file has ended since the name was looked up (see withFreshLookup); else it is looked up
//   again.
struct HoldRegistry
{
    std::mutex lock;
    std::map<FileId, HeldFile> files;
    std::map<FileId, int> busy;
    // Signalled as a removal or truncation ends.
    std::condition_variable settled;
    // Removals ended, and those of symbolic links; changed under the lock, read before a lookup.
    std::atomic<std::uint64_t> removalsEnded{0};
    std::atomic<std::uint64_t> linkRemovalsEnded{0};
    // Under the lock: for each slot, removalsEnded as the last removal of a file in it ended.
    std::array<std::uint64_t, std::size_t(1) << kRemovalSlotBits> lastRemovalEnded{};

    const HeldFile *find(const FileId &id) const
    {
        const auto found = files.find(id);
        return found == files.end() ? nullptr : &found->second;
    }

    bool isOpenBase(const FileId &id) const
    {
        const HeldFile *held = find(id);
        return held && held->databases > 0;
    }

    // Under the lock: waits until no removal or truncation of the file is under way.
    void waitUntilSettled(std::unique_lock<std::mutex> &locker, const FileId &id)
    {
        settled.wait(locker, [&] { return busy.find(id) == busy.end(); });
    }

    // Under the lock: the file is busy until settle() or endRemoval().
    void markBusy(const FileId &id) { ++busy[id]; }

    void settle(const FileId &id)
    {
        const auto found = busy.find(id);
        if (found != busy.end() && --found->second <= 0)
            busy.erase(found);
        settled.notify_all();
    }

    // Under the lock, once an unlink of the entry `found` stands for has returned, whatever it
    // returned.
    void endRemoval(const Found &found)
    {
        lastRemovalEnded[slotOf(found.id)] = ++removalsEnded;
        if (found.link)
            ++linkRemovalsEnded;
        settle(found.id);
    }

    // Under the lock: true when a removal of the file found, or of the base it is a journal of, has
    // ended since removalsEnded was `seen`.
    bool removedSince(std::uint64_t seen, const Found &found) const
    {
        return lastRemovalEnded[slotOf(found.id)] > seen
            || (found.journal && lastRemovalEnded[slotOf(found.base)] > seen);
    }

    static std::size_t slotOf(const FileId &id)
    {
        // Fibonacci hashing: the top bits of the product spread neighbouring inodes apart.
        const std::uint64_t mixed = (id.second ^ (id.first << 32 | id.first >> 32)) * 0x9E3779B97F4A7C15ull;
        return std::size_t(mixed >> (64 - kRemovalSlotBits));
    }
};

HoldRegistry &registry()
{
    static HoldRegistry instance;
    return instance;
}

// How many lookups outside the lock a step may find out of date before it looks the name up under
// the lock.
constexpr int kLookupsOutsideLock = 8;

// What a step does with what its lookup found.
enum class Use {
    // The file itself (held, or emptied through its descriptor): only a removal of that file can
    // make the lookup wrong.
    File,
    // The name again (an unlink): a removed symbolic link on the way to it can also make the name
    // stand for another file, once a folder or file is made in the link's place.
    Name,
};

// Looks a name up with `look` outside the lock, then runs `act` under the lock on what it found;
// the errno that either returns, or 0. Of the removals made here, only one of the file found (or of
// the base a journal is named after) can make the name stop standing for it: the server makes no
// links and renames no terminal's file, and removes a folder only once it is empty. For Use::Name a
// removed symbolic link on the name's way counts too. So when none of those has ended since the
// lookup, and none is under way (the file is not busy), the lookup is as good as one made under the
// lock; removals of other files, however many, cost no lookup again (but for one in the same slot,
// rarely). Should the file's own removals keep the lookup out of date,
// the name is looked up under the lock after kLookupsOutsideLock tries: no removal ends then except
// while the wait for the file found to settle lets go of the lock, so each further try follows a
// removal or truncation of that very file, and the step ends.
template <typename Look, typename Act>
int withFreshLookup(Use use, Look look, Act act)
{
    HoldRegistry &holds = registry();
    for (int lookup = 0;; ++lookup) {
        const bool outside = lookup < kLookupsOutsideLock;
        std::unique_lock<std::mutex> locker(holds.lock, std::defer_lock);
        if (!outside)
            locker.lock();
        const std::uint64_t seen = holds.removalsEnded.load();
        const std::uint64_t linksSeen = holds.linkRemovalsEnded.load();
        Found found;
        if (const int error = look(found))
            return error;
        if (outside)
            locker.lock();
        holds.waitUntilSettled(locker, found.id);
        if (holds.removedSince(seen, found) || (use == Use::Name && holds.linkRemovalsEnded.load() != linksSeen))
            continue;
        return act(locker, found);
    }
}

FileId idOf(const struct stat &info)
{
    return {static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};
}

QByteArray nativeName(const QString &path)
{
    return QFile::encodeName(path);
}

bool hasNoWriteBit(const struct stat &info)
{
    return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

// The journal files SQLite keeps beside a base, named after it. They come and go with its
// transactions, so they are told by name from the base's hold, not held by inode themselves.
// True, with the base's file, when `name` is named as a journal of an existing file; whether that
// file is an open base is asked under the lock (HoldRegistry::isOpenBase).
bool journalBase(const QByteArray &name, FileId &base)
{
    for (const char *suffix : {"-journal", "-wal", "-shm"}) {
        if (!name.endsWith(suffix))
            continue;
        const QByteArray baseName = name.left(name.size() - int(qstrlen(suffix)));
        struct stat info;
        if (baseName.isEmpty() || ::stat(baseName.constData(), &info) != 0)
            return false;
        base = idOf(info);
        return true;
    }
    return false;
}

int openFlags(QIODevice::OpenMode mode)
{
    int flags = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    const bool reads = mode & QIODevice::ReadOnly;
    const bool writes = mode & (QIODevice::WriteOnly | QIODevice::Append);
    flags |= reads && writes ? O_RDWR : writes ? O_WRONLY : O_RDONLY;
    if (writes && !(mode & QIODevice::ExistingOnly))
        flags |= O_CREAT;
    if (writes && (mode & QIODevice::NewOnly))
        flags |= O_CREAT | O_EXCL;
    if (mode & QIODevice::Append)
        flags |= O_APPEND;
    // No O_TRUNC: a file is emptied only once the holds have been asked, under their lock.
    return flags;
}

bool failWith(int error)
{
    errno = error;
    return false;
}

// An open lets go of what `file` and `hold` had before; false (ENOENT) for an empty path.
bool letGo(QFile &file, FileHold *hold, const QString &path)
{
    if (file.isOpen())
        file.close();
    if (hold)
        hold->release();
    return !path.isEmpty() || failWith(ENOENT);
}

int notRegularError(const struct stat &info)
{
    return S_ISDIR(info.st_mode) ? EISDIR : ENXIO;
}

// Opens the regular file at `name` into `fd`; 0, or the errno of the step that failed. A path that
// names something else is refused before it is opened where that can be seen, and after the open
// in any case (it may have changed between). O_NONBLOCK keeps the open of a FIFO from waiting for
// its other end; it is cleared for a file.
int openRegular(const QByteArray &name, QIODevice::OpenMode mode, UniqueFd &fd, struct stat &info)
{
    if (::stat(name.constData(), &info) == 0 && !S_ISREG(info.st_mode))
        return notRegularError(info);
    const int opened = retryEintr([&] { return ::open(name.constData(), openFlags(mode), 0666); });
    if (opened < 0)
        return errno;
    fd.reset(opened);
    if (::fstat(fd.get(), &info) != 0)
        return errno;
    if (!S_ISREG(info.st_mode))
        return notRegularError(info);
    const int status = ::fcntl(fd.get(), F_GETFL);
    if (status < 0 || ::fcntl(fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return errno;
    return 0;
}

} // namespace

// The one place besides FileHold's own members that fills in and counts holds; under the lock.
struct HoldAccess
{
    static void take(HoldRegistry &holds, FileHold &hold, const FileId &id)
    {
        HeldFile &file = holds.files[id];
        ++file.holds;
        if (hold.kind == FileHold::Kind::Writer)
            ++file.writers;
        if (hold.kind == FileHold::Kind::Database)
            ++file.databases;
        hold.device = id.first;
        hold.inode = id.second;
        hold.held = true;
    }

    static bool isWriter(const FileHold &hold) { return hold.kind == FileHold::Kind::Writer; }
};

namespace {

// The checks of an open made outside the lock, its truncation and its hold; 0, or the errno that
// refuses it. `info` is the opened descriptor's.
int admit(const QByteArray &native, const UniqueFd &fd, const struct stat &info, bool writes, bool truncates,
          FileHold *hold)
{
    HoldRegistry &holds = registry();
    const FileId id = idOf(info);
    const auto look = [&](Found &found) {
        // The name may have been removed or replaced since the open; what the checks ask about must
        // be the file the name stands for now.
        struct stat named;
        if (::stat(native.constData(), &named) != 0 || idOf(named) != id)
            return EAGAIN;
        found.id = id;
        found.journal = truncates && journalBase(native, found.base);
        return 0;
    };
    const auto act = [&](std::unique_lock<std::mutex> &locker, const Found &found) {
        if (writes && hasNoWriteBit(info))
            return EACCES;
        const HeldFile *held = holds.find(id);
        if (truncates && ((held && held->holds > 0) || (found.journal && holds.isOpenBase(found.base))))
            return EBUSY;
        if (hold && HoldAccess::isWriter(*hold) && held && (held->writers > 0 || held->databases > 0))
            return EBUSY;
        if (truncates) {
            // Busy, nothing can hold the file or remove it while it is emptied.
            holds.markBusy(id);
            locker.unlock();
            const int error = ::ftruncate(fd.get(), 0) == 0 ? 0 : errno;
            locker.lock();
            holds.settle(id);
            if (error != 0)
                return error;
        }
        if (hold)
            HoldAccess::take(holds, *hold, id);
        return 0;
    };
    // The descriptor's file is what is emptied and held, whatever the name comes to stand for.
    return withFreshLookup(Use::File, look, act);
}

} // namespace

FileHold::FileHold(FileHold &&other) noexcept
    : device(other.device), inode(other.inode), kind(other.kind), held(other.held)
{
    other.held = false;
}

FileHold &FileHold::operator=(FileHold &&other) noexcept
{
    if (this != &other) {
        release();
        device = other.device;
        inode = other.inode;
        kind = other.kind;
        held = other.held;
        other.held = false;
    }
    return *this;
}

void FileHold::release()
{
    if (!held)
        return;
    HoldRegistry &holds = registry();
    std::lock_guard<std::mutex> locker(holds.lock);
    const auto found = holds.files.find({device, inode});
    if (found != holds.files.end()) {
        HeldFile &file = found->second;
        --file.holds;
        if (kind == Kind::Writer)
            --file.writers;
        if (kind == Kind::Database)
            --file.databases;
        if (file.holds <= 0)
            holds.files.erase(found);
    }
    held = false;
}

bool openRegularDescriptor(UniqueFd &fd, const QString &path, QIODevice::OpenMode mode, FileHold *hold)
{
    fd.reset();
    if (hold)
        hold->release();
    if (path.isEmpty())
        return failWith(ENOENT);
    const QByteArray native = nativeName(path);
    const bool writes = mode & (QIODevice::WriteOnly | QIODevice::Append);
    const bool truncates = mode & QIODevice::Truncate;

    // A journal's name is refused before the open could make the file.
    FileId base;
    if (truncates && journalBase(native, base)) {
        HoldRegistry &holds = registry();
        std::lock_guard<std::mutex> locker(holds.lock);
        if (holds.isOpenBase(base))
            return failWith(EBUSY);
    }
    struct stat info;
    int error = openRegular(native, mode, fd, info);
    if (error == 0)
        error = admit(native, fd, info, writes, truncates, hold);
    if (error != 0) {
        fd.reset();
        return failWith(error);
    }
    return true;
}

bool openRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, FileHold *hold)
{
    if (!letGo(file, hold, path))
        return false;
    // The descriptor stays in its owner until the file adopts it: no way out leaks it.
    UniqueFd fd;
    if (!openRegularDescriptor(fd, path, mode, hold))
        return false;
    // QFile adopts the descriptor and closes it.
    const QIODevice::OpenMode kept =
        mode & ~(QIODevice::Truncate | QIODevice::ExistingOnly | QIODevice::NewOnly);
    if (!file.open(fd.get(), kept, QFileDevice::AutoCloseHandle)) {
        if (hold)
            hold->release();
        return failWith(EIO);
    }
    fd.release();
    return true;
}

bool replaceRegularFile(QFile &file, const QString &path, QIODevice::OpenMode mode, FileHold *hold)
{
    if (!letGo(file, hold, path))
        return false;
    struct stat info;
    const QByteArray native = nativeName(path);
    if (::lstat(native.constData(), &info) == 0) {
        // A link to a device or a folder stands for what it names: nothing takes its place.
        struct stat named;
        if (::stat(native.constData(), &named) == 0 && !S_ISREG(named.st_mode))
            return failWith(notRegularError(named));
        if (!removeUnheldFile(path) && errno != ENOENT)
            return false;
    }
    // Another session may make and hold a file of this name between the removal and the open:
    // the open then finds it held and leaves it alone.
    return openRegularFile(file, path, mode | QIODevice::Truncate, hold);
}

bool holdFile(const QString &path, FileHold &hold)
{
    hold.release();
    if (path.isEmpty())
        return failWith(ENOENT);
    const QByteArray native = nativeName(path);
    const auto look = [&](Found &found) {
        struct stat info;
        if (::stat(native.constData(), &info) != 0)
            return errno;
        if (!S_ISREG(info.st_mode))
            return notRegularError(info);
        found.id = idOf(info);
        return 0;
    };
    const auto act = [&](std::unique_lock<std::mutex> &, const Found &found) {
        HoldAccess::take(registry(), hold, found.id);
        return 0;
    };
    const int error = withFreshLookup(Use::File, look, act);
    return error == 0 || failWith(error);
}

bool isRegularFile(const QString &path)
{
    struct stat info;
    return !path.isEmpty() && ::stat(nativeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isHeldFile(const QString &path)
{
    struct stat info;
    if (path.isEmpty() || ::stat(nativeName(path).constData(), &info) != 0)
        return false;
    HoldRegistry &holds = registry();
    std::lock_guard<std::mutex> locker(holds.lock);
    return holds.find(idOf(info)) != nullptr;
}

bool isReadOnlyFile(const QString &path)
{
    struct stat info;
    return !path.isEmpty() && ::stat(nativeName(path).constData(), &info) == 0 && hasNoWriteBit(info);
}

bool removeUnheldFile(const QString &path)
{
    if (path.isEmpty())
        return failWith(ENOENT);
    const QByteArray native = nativeName(path);
    HoldRegistry &holds = registry();
    const auto look = [&](Found &found) {
        struct stat info;
        if (::lstat(native.constData(), &info) != 0)
            return errno;
        if (S_ISDIR(info.st_mode))
            return EISDIR;
        // Read-only as the name's file is: a link to a read-only file was refused before it was
        // ever held to this rule, and terminals may count on that.
        struct stat target;
        if (::stat(native.constData(), &target) == 0 && hasNoWriteBit(target))
            return EACCES;
        found.id = idOf(info);
        found.link = S_ISLNK(info.st_mode);
        found.journal = journalBase(native, found.base);
        return 0;
    };
    const auto act = [&](std::unique_lock<std::mutex> &locker, const Found &found) {
        if (holds.find(found.id) || (found.journal && holds.isOpenBase(found.base)))
            return EBUSY;
        // Busy, the file cannot be held between this check and the unlink.
        holds.markBusy(found.id);
        locker.unlock();
        const int error = ::unlink(native.constData()) == 0 ? 0 : errno;
        locker.lock();
        holds.endRemoval(found);
        return error;
    };
    const int error = withFreshLookup(Use::Name, look, act);
    return error == 0 || failWith(error);
}

} // namespace platform
