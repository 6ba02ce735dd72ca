/* Preloaded into the service by the bench (LD_PRELOAD) so that it counts its descriptors as it
 * does on Linux before 6.2: there every directory of /proc reports size 0, where later kernels give
 * the number of open descriptors as the size of /proc/<pid>/fd. Every stat entry point a program
 * may reach through glibc 2.36 asks the real one, then clears the size of a directory on /proc:
 * the fd folders are the only ones with a size, so nothing else changes, whatever path,
 * descriptor or relative name reached them.
 *
 * When VOREL_OLD_KERNEL_TALLY names a file of at least 8 bytes, each directory of /proc answered
 * adds one to the 64-bit number at its start, so the bench can tell that the service's count came
 * this way (a call this file misses, or a raw system call, would leave it at 0). */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

/* The device of /proc; 0 until known (an anonymous device's minor number is never 0). */
static dev_t procDevice;
static uint64_t *tally;

/* `real`: the next function of that name, looked up at the first call; threads that race look up
 * the same address. */
#define REAL(name, type)                                                                           \
    typedef __typeof__(type) Next;                                                                 \
    static Next next;                                                                              \
    Next real = __atomic_load_n(&next, __ATOMIC_RELAXED);                                          \
    if (!real) {                                                                                   \
        real = (Next)dlsym(RTLD_NEXT, name);                                                       \
        __atomic_store_n(&next, real, __ATOMIC_RELAXED);                                           \
    }

static int isProc(dev_t device)
{
    dev_t known = __atomic_load_n(&procDevice, __ATOMIC_RELAXED);
    if (!known) {
        REAL("fstatat", int (*)(int, const char *, struct stat *, int));
        struct stat state;
        if (!real || real(AT_FDCWD, "/proc", &state, 0) != 0)
            return 0;
        known = state.st_dev;
        __atomic_store_n(&procDevice, known, __ATOMIC_RELAXED);
    }
    return device == known;
}

static void counted(void)
{
    uint64_t *count = __atomic_load_n(&tally, __ATOMIC_RELAXED);
    if (count)
        __atomic_fetch_add(count, 1, __ATOMIC_RELAXED);
}

static int hide(int result, struct stat *state)
{
    if (result == 0 && S_ISDIR(state->st_mode) && isProc(state->st_dev)) {
        state->st_size = 0;
        counted();
    }
    return result;
}

__attribute__((constructor)) static void start(void)
{
    isProc(0);
    const char *path = getenv("VOREL_OLD_KERNEL_TALLY");
    if (!path)
        return;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return;
    void *mapped = mmap(NULL, sizeof *tally, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped != MAP_FAILED)
        __atomic_store_n(&tally, (uint64_t *)mapped, __ATOMIC_RELAXED);
}

/* On x86-64 struct stat and struct stat64 are one layout, and the 64 names are aliases. */

int stat(const char *path, struct stat *state)
{
    REAL("stat", int (*)(const char *, struct stat *));
    return hide(real(path, state), state);
}

int stat64(const char *path, struct stat64 *state)
{
    REAL("stat64", int (*)(const char *, struct stat64 *));
    return hide(real(path, state), (struct stat *)state);
}

int lstat(const char *path, struct stat *state)
{
    REAL("lstat", int (*)(const char *, struct stat *));
    return hide(real(path, state), state);
}

int lstat64(const char *path, struct stat64 *state)
{
    REAL("lstat64", int (*)(const char *, struct stat64 *));
    return hide(real(path, state), (struct stat *)state);
}

int fstat(int fd, struct stat *state)
{
    REAL("fstat", int (*)(int, struct stat *));
    return hide(real(fd, state), state);
}

int fstat64(int fd, struct stat64 *state)
{
    REAL("fstat64", int (*)(int, struct stat64 *));
    return hide(real(fd, state), (struct stat *)state);
}

int fstatat(int dir, const char *path, struct stat *state, int flags)
{
    REAL("fstatat", int (*)(int, const char *, struct stat *, int));
    return hide(real(dir, path, state, flags), state);
}

int fstatat64(int dir, const char *path, struct stat64 *state, int flags)
{
    REAL("fstatat64", int (*)(int, const char *, struct stat64 *, int));
    return hide(real(dir, path, state, flags), (struct stat *)state);
}

/* The entry points of programs built against glibc before 2.33; `version` is the layout asked. */

int __xstat(int version, const char *path, struct stat *state)
{
    REAL("__xstat", int (*)(int, const char *, struct stat *));
    return hide(real(version, path, state), state);
}

int __xstat64(int version, const char *path, struct stat64 *state)
{
    REAL("__xstat64", int (*)(int, const char *, struct stat64 *));
    return hide(real(version, path, state), (struct stat *)state);
}

int __lxstat(int version, const char *path, struct stat *state)
{
    REAL("__lxstat", int (*)(int, const char *, struct stat *));
    return hide(real(version, path, state), state);
}

int __lxstat64(int version, const char *path, struct stat64 *state)
{
    REAL("__lxstat64", int (*)(int, const char *, struct stat64 *));
    return hide(real(version, path, state), (struct stat *)state);
}

int __fxstat(int version, int fd, struct stat *state)
{
    REAL("__fxstat", int (*)(int, int, struct stat *));
    return hide(real(version, fd, state), state);
}

int __fxstat64(int version, int fd, struct stat64 *state)
{
    REAL("__fxstat64", int (*)(int, int, struct stat64 *));
    return hide(real(version, fd, state), (struct stat *)state);
}

int __fxstatat(int version, int dir, const char *path, struct stat *state, int flags)
{
    REAL("__fxstatat", int (*)(int, int, const char *, struct stat *, int));
    return hide(real(version, dir, path, state, flags), state);
}

int __fxstatat64(int version, int dir, const char *path, struct stat64 *state, int flags)
{
    REAL("__fxstatat64", int (*)(int, int, const char *, struct stat64 *, int));
    return hide(real(version, dir, path, state, flags), (struct stat *)state);
}

int statx(int dir, const char *path, int flags, unsigned int mask, struct statx *state)
{
    REAL("statx", int (*)(int, const char *, int, unsigned int, struct statx *));
    const int result = real(dir, path, flags, mask, state);
    if (result == 0 && (state->stx_mask & STATX_TYPE) && S_ISDIR(state->stx_mode)
        && isProc(makedev(state->stx_dev_major, state->stx_dev_minor))) {
        state->stx_size = 0;
        counted();
    }
    return result;
}
