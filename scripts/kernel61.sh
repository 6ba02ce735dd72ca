#!/usr/bin/env bash
# Runs one command on Linux 6.1, Debian 12's kernel, where /proc/self/fd reports no size and the
# server walks that folder to count its descriptors. Not part of scripts/test.sh or CI.
#
#   scripts/kernel61.sh [--cpus=N] [--memory=MIB] [--timeout=SECONDS] [--accel=kvm|tcg] [--]
#                        COMMAND [ARG...]
#   e.g. scripts/kernel61.sh -- build/bench/vorel_bench --only=sessions
#
# A QEMU machine boots the newest linux-image-6.1.0-*-amd64 of the package lists (downloaded and
# unpacked once, never installed) and sees this machine's root read-only under a tmpfs overlay,
# so the programs built here and their libraries run unchanged, and what they write vanishes
# with the machine. The command runs as root in the current folder, with loopback up and this
# shell's hard limit of open files; its output comes here and its exit status is this script's
# (124 when the time ran out, 125 when the machine stopped before the command ended). The
# machine is stopped when the script ends, however it ends.
#
# The machine runs under KVM where the host has Intel's or AMD's KVM module; else (no KVM, or a
# KVM such as kvm_pvm that boots only kernels built for it) QEMU emulates the processors, several
# times slower: times measured there compare with each other, not with this machine's.
#
# Needs root (to install qemu-system-x86 and cpio when missing, and for /dev/kvm). The kernel and
# each run's scratch folder live in $KERNEL61_DIR (default /work/kernel61), outside the repo.
set -euo pipefail

cpus=4
memory=4096
timeout=1800
accel=
while [[ $# -gt 0 ]]; do
    case "$1" in
        --cpus=*) cpus="${1#*=}" ;;
        --memory=*) memory="${1#*=}" ;;
        --timeout=*) timeout="${1#*=}" ;;
        --accel=kvm|--accel=tcg) accel="${1#*=}" ;;
        --) shift; break ;;
        -*) echo "kernel61.sh: unknown option $1" >&2; exit 2 ;;
        *) break ;;
    esac
    shift
done
if [[ $# -eq 0 ]]; then
    sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
fi

here="$(cd "$(dirname "$0")" && pwd)"
dir="${KERNEL61_DIR:-/work/kernel61}"
mkdir -p "$dir"
if [[ -z "$accel" ]]; then
    accel=tcg
    if [[ -w /dev/kvm && ( -d /sys/module/kvm_intel || -d /sys/module/kvm_amd ) ]]; then
        accel=kvm
    fi
fi
if [[ "$accel" == kvm ]]; then
    machine=(-enable-kvm -cpu host)
else
    machine=(-accel "tcg,thread=multi" -cpu max)
fi

missing=()
command -v qemu-system-x86_64 >/dev/null || missing+=(qemu-system-x86)
command -v cpio >/dev/null || missing+=(cpio)
if [[ ${#missing[@]} -gt 0 ]]; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}" >/dev/null
fi

# The kernel: the newest one unpacked already, else the newest package of the lists.
newest_kernel() { ls "$dir"/kernel/boot/vmlinuz-6.1.0-*-amd64 2>/dev/null | sort -V | tail -n 1; }
vmlinuz="$(newest_kernel)"
if [[ -z "$vmlinuz" ]]; then
    pattern='^linux-image-6\.1\.0-[0-9]+-amd64-unsigned$'
    package="$(apt-cache search --names-only "$pattern" | awk '{print $1}' | sort -V | tail -n 1)"
    if [[ -z "$package" ]]; then
        apt-get update >/dev/null
        package="$(apt-cache search --names-only "$pattern" | awk '{print $1}' | sort -V | tail -n 1)"
    fi
    [[ -n "$package" ]] || { echo "kernel61.sh: no linux-image-6.1.0-*-amd64 package in the lists" >&2; exit 2; }
    rm -f "$dir"/"$package"_*.deb
    (cd "$dir" && apt-get download "$package" >/dev/null 2>&1)
    dpkg-deb -x "$dir"/"$package"_*.deb "$dir/kernel"
    vmlinuz="$(newest_kernel)"
fi
release="${vmlinuz##*/vmlinuz-}"
modules="$dir/kernel/lib/modules/$release/kernel"

run="$(mktemp -d "$dir/run.XXXXXX")"
vm=
finish() {
    if [[ -n "$vm" ]] && kill -0 "$vm" 2>/dev/null; then
        kill "$vm" 2>/dev/null || true
        wait "$vm" 2>/dev/null || true
    fi
    rm -rf "$run"
}
trap finish EXIT
trap 'exit 130' INT TERM

# The initramfs: the first process and the modules it loads to reach the shared folders.
mkdir -p "$run/initramfs/modules"
cc -static -O2 -o "$run/initramfs/init" "$here/kernel61-init.c"
for module in virtio/virtio_ring virtio/virtio virtio/virtio_pci_legacy_dev virtio/virtio_pci_modern_dev \
              virtio/virtio_pci; do
    cp "$modules/drivers/$module.ko" "$run/initramfs/modules/"
done
cp "$modules"/net/9p/9pnet.ko "$modules"/net/9p/9pnet_virtio.ko "$modules"/fs/netfs/netfs.ko \
   "$modules"/fs/fscache/fscache.ko "$modules"/fs/9p/9p.ko "$modules"/fs/overlayfs/overlay.ko \
   "$run/initramfs/modules/"
(cd "$run/initramfs" && find . | cpio -o -H newc --quiet) > "$run/initrd"

{
    printf 'cd %q || exit 125\n' "$PWD"
    printf 'ulimit -Hn %s && ulimit -Sn %s\n' "$(ulimit -Hn)" "$(ulimit -Hn)"
    printf 'exec'
    printf ' %q' "$@"
    printf '\n'
} > "$run/command.sh"

echo "kernel61.sh: Linux $release ($accel), $cpus processors, $memory MiB, at most $timeout s" >&2
set +e
timeout -k 10 "$timeout" qemu-system-x86_64 \
    "${machine[@]}" -smp "$cpus" -m "$memory" \
    -nodefaults -no-user-config -display none -no-reboot \
    -chardev stdio,id=console,signal=off -serial chardev:console \
    -kernel "$vmlinuz" -initrd "$run/initrd" \
    -append "console=ttyS0 quiet loglevel=3 panic=-1 kernel61.run=$run" \
    -fsdev local,id=hostroot,path=/,security_model=none,readonly=on,multidevs=remap \
    -device virtio-9p-pci,fsdev=hostroot,mount_tag=hostroot \
    -fsdev local,id=run,path="$run",security_model=none,multidevs=remap \
    -device virtio-9p-pci,fsdev=run,mount_tag=run \
    </dev/null &
vm=$!
wait "$vm"
status=$?
vm=
set -e
if [[ $status -eq 124 || $status -eq 137 ]]; then
    echo "kernel61.sh: the machine ran out of its $timeout s and was stopped" >&2
    exit 124
fi
if [[ ! -s "$run/status" ]]; then
    echo "kernel61.sh: the machine stopped before the command ended (qemu status $status)" >&2
    exit 125
fi
exit "$(cat "$run/status")"
