// The first process of the Linux 6.1 machine that scripts/kernel61.sh boots; built static and
// packed into its initramfs with the modules it loads. It mounts the host's root (shared read-only
// through virtio-9p) under a tmpfs overlay, so the host's programs and libraries run unchanged and
// may write where they like; mounts the run's folder (shared writable) at its host path; runs
// "bash <run>/command.sh" on the console; writes its exit status to <run>/status; powers off.
// The run's folder is named on the kernel's command line: kernel61.run=<path>.

#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

static const char *const kModules[] = {
    "virtio_ring", "virtio", "virtio_pci_legacy_dev", "virtio_pci_modern_dev", "virtio_pci",
    "9pnet", "9pnet_virtio", "netfs", "fscache", "9p", "overlay",
};
static const char kShareOptions[] = "trans=virtio,version=9p2000.L,msize=512000";

static void say(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    fputs("kernel61 init: ", stderr);
    vfprintf(stderr, format, arguments);
    fputc('\n', stderr);
    va_end(arguments);
}

static void halt(void)
{
    sync();
    reboot(RB_POWER_OFF);
    for (;;)
        pause();
}

static void must(int result, const char *what)
{
    if (result != 0) {
        say("%s: %s", what, strerror(errno));
        halt();
    }
}

static void mountAt(const char *source, const char *target, const char *type, unsigned long flags,
                    const char *options)
{
    mkdir(target, 0755);
    char what[512];
    snprintf(what, sizeof what, "mount %s on %s", type, target);
    must(mount(source, target, type, flags, options), what);
}

// The value of `key=` on the kernel's command line, or NULL.
static char *commandLineValue(const char *key)
{
    static char line[4096];
    const int fd = open("/proc/cmdline", O_RDONLY);
    if (fd < 0)
        return NULL;
    const ssize_t n = read(fd, line, sizeof line - 1);
    close(fd);
    if (n <= 0)
        return NULL;
    line[n] = '\0';
    const size_t keyLength = strlen(key);
    for (char *word = strtok(line, " \n"); word; word = strtok(NULL, " \n"))
        if (strncmp(word, key, keyLength) == 0 && word[keyLength] == '=')
            return word + keyLength + 1;
    return NULL;
}

static void loopbackUp(void)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct ifreq request;
    memset(&request, 0, sizeof request);
    strcpy(request.ifr_name, "lo");
    if (fd < 0 || ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        say("no loopback interface: %s", strerror(errno));
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    if (fd >= 0 && ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        say("loopback stays down: %s", strerror(errno));
    if (fd >= 0)
        close(fd);
}

int main(void)
{
    mountAt("devtmpfs", "/dev", "devtmpfs", 0, NULL);
    const int console = open("/dev/console", O_RDWR);
    if (console >= 0) {
        dup2(console, 0);
        dup2(console, 1);
        dup2(console, 2);
        // Lines as the programs wrote them, without the carriage returns a terminal adds.
        struct termios mode;
        if (tcgetattr(1, &mode) == 0) {
            mode.c_oflag &= ~(tcflag_t)OPOST;
            tcsetattr(1, TCSANOW, &mode);
        }
    }
    mountAt("proc", "/proc", "proc", 0, NULL);
    const char *run = commandLineValue("kernel61.run");
    if (!run || run[0] != '/') {
        say("no kernel61.run=<folder> on the command line");
        halt();
    }
    for (size_t i = 0; i < sizeof kModules / sizeof *kModules; ++i) {
        char path[128];
        snprintf(path, sizeof path, "/modules/%s.ko", kModules[i]);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0 || (syscall(SYS_finit_module, fd, "", 0) != 0 && errno != EEXIST)) {
            say("cannot load %s: %s", kModules[i], strerror(errno));
            halt();
        }
        close(fd);
    }

    char options[256];
    snprintf(options, sizeof options, "%s,cache=loose", kShareOptions);
    mountAt("hostroot", "/lower", "9p", MS_RDONLY, options);
    mountAt("tmpfs", "/upper", "tmpfs", 0, "mode=0755");
    mkdir("/upper/data", 0755);
    mkdir("/upper/work", 0755);
    mountAt("overlay", "/newroot", "overlay", 0, "lowerdir=/lower,upperdir=/upper/data,workdir=/upper/work");

    mountAt("proc", "/newroot/proc", "proc", 0, NULL);
    mountAt("sysfs", "/newroot/sys", "sysfs", 0, NULL);
    mountAt("devtmpfs", "/newroot/dev", "devtmpfs", 0, NULL);
    mountAt("devpts", "/newroot/dev/pts", "devpts", 0, "ptmxmode=0666");
    mountAt("tmpfs", "/newroot/dev/shm", "tmpfs", 0, "mode=1777");
    mountAt("tmpfs", "/newroot/tmp", "tmpfs", 0, "mode=1777");
    mountAt("tmpfs", "/newroot/run", "tmpfs", 0, "mode=0755");
    // Last, so that no tmpfs above covers it.
    char target[1024];
    snprintf(target, sizeof target, "/newroot%s", run);
    mountAt("run", target, "9p", 0, kShareOptions);
    loopbackUp();

    must(chdir("/newroot"), "chdir /newroot");
    must(mount(".", "/", NULL, MS_MOVE, NULL), "move the new root");
    must(chroot("."), "chroot");
    must(chdir("/"), "chdir /");

    char script[1024];
    snprintf(script, sizeof script, "%s/command.sh", run);
    const pid_t child = fork();
    if (child < 0) {
        say("fork: %s", strerror(errno));
        halt();
    }
    if (child == 0) {
        setsid();
        char *const argv[] = {"bash", script, NULL};
        char *const envp[] = {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "HOME=/root",
                              "LANG=C.UTF-8", "TERM=dumb", NULL};
        execve("/bin/bash", argv, envp);
        say("cannot run /bin/bash: %s", strerror(errno));
        _exit(127);
    }
    // The first process reaps every orphan; the command's own status is the one kept.
    int status = 0;
    for (;;) {
        int any = 0;
        const pid_t ended = wait(&any);
        if (ended == child) {
            status = any;
            break;
        }
        if (ended < 0 && errno != EINTR)
            break;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    char statusPath[1024];
    snprintf(statusPath, sizeof statusPath, "%s/status", run);
    FILE *file = fopen(statusPath, "w");
    if (file) {
        fprintf(file, "%d\n", code);
        fclose(file);
    }
    halt();
    return 0;
}
