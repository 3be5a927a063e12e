#!/usr/bin/env bash
# Runs a command as root in a guest: Debian's own kernel (package linux-image-amd64) booted under
# QEMU, without KVM where this machine has none. Its root is a minimal root of this machine's
# Debian release (tests/guest/make-root.sh, made once and kept in $KTR_GUEST_ROOT), shared
# read-only over virtio 9p with a tmpfs laid over it, so the guest may write its configuration
# and start its servers while the kept root stays as it is. The guest has no network but its own
# loopback; it has loop devices, device-mapper, ext4, XFS, Btrfs, vfat, exFAT, FUSE, NFS and SMB,
# whatever this machine's kernel lacks, and link protection on as Debian sets it.
# Each FOLDER given with --share is shared writable at its own path (default: the current one);
# the command runs in the current folder.
# Usage: tests/guest/guest.sh [--share FOLDER]... [--memory MIB] COMMAND [ARGUMENT...]
# Prints the command's output and ends with its exit status. Where the guest cannot be had (not
# root, no QEMU, no root for it) it ends with 77 and says why; a guest that boots but does not run
# the command ends with 125.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
shares=()
memory=2048
while [ $# -gt 0 ]; do
  case $1 in
    --share) shares+=("$(cd "$2" && pwd)"); shift 2 ;;
    --memory) memory=$2; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "guest: no command" >&2; exit 64; }
[ ${#shares[@]} -gt 0 ] || shares=("$PWD")

unavailable() {
  echo "guest: $*" >&2
  exit 77
}
[ "$(id -u)" -eq 0 ] || unavailable "needs root, to make its root and to share files with it as they are"
for tool in qemu-system-x86_64 debootstrap cpio xz flock; do
  command -v "$tool" >/dev/null || unavailable "needs $tool (scripts/install-deps.sh installs it)"
done

# The guest's root, made once per release and remade when its recipe changes.
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-unknown}")
root=${KTR_GUEST_ROOT:-/var/tmp/talvor-ktr-guest-$release}
exec {lock}>"$root.lock"
flock "$lock"
if ! sha256sum --status -c "$root/.ktr-guest-root" 2>/dev/null; then
  echo "guest: making its root in $root (once)" >&2
  bash "$here/make-root.sh" "$root" || unavailable "its root could not be made (see $root.log)"
fi
flock -u "$lock"

kernel=$(find "$root/boot" -maxdepth 1 -name 'vmlinuz-*' | sort -V | tail -n 1)
[ -n "$kernel" ] || unavailable "its root has no kernel"
version=${kernel##*/vmlinuz-}

job=$(mktemp -d /var/tmp/ktr-guest-job.XXXXXX)
trap 'rm -rf "$job"' EXIT

# The first stage, in memory: busybox, the modules that reach the root over 9p, and /init.
mkdir -p "$job/initrd/bin" "$job/initrd/modules"
cp "$root/bin/busybox" "$job/initrd/bin/busybox"
modules=()
for module in virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci netfs \
  fscache 9pnet 9pnet_virtio 9p overlay; do
  file=$(find "$root/lib/modules/$version" -name "$module.ko*" | head -n 1)
  [ -n "$file" ] || continue  # built into the kernel
  case $file in
    *.xz) xz -dc "$file" >"$job/initrd/modules/$module.ko" ;;
    *) cp "$file" "$job/initrd/modules/$module.ko" ;;
  esac
  modules+=("$module.ko")
done
sed -e "s|@MODULES@|${modules[*]}|" "$here/init" >"$job/initrd/init"
chmod +x "$job/initrd/init"
(cd "$job/initrd" && find . | cpio -o -H newc --quiet | gzip -1) >"$job/initrd.img"

# The command, its folder and what it needs of the environment, for the second stage.
{
  printf 'cd %q || exit 125\n' "$PWD"
  printf 'export KTR_IN_GUEST=1 HOME=/root CI=%q LANG=C.UTF-8 PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n' "${CI:-}"
  printf '%q ' "$@"
  echo
} >"$job/command"
cp "$here/stage2.sh" "$job/stage2.sh"

# One processor: what runs there is mostly one process at a time, and without KVM each processor
# takes a core of its own, so that two guests (ctest -j2) share two cores best this way.
qemu=(qemu-system-x86_64 -nodefaults -no-reboot -nographic -cpu max -smp 1
  -m "$memory" -kernel "$kernel" -initrd "$job/initrd.img" -serial "file:$job/console"
  -virtfs "local,path=$root,mount_tag=root,security_model=none,readonly=on,multidevs=remap"
  -virtfs "local,path=$job,mount_tag=job,security_model=none")
mounts=$job
for i in "${!shares[@]}"; do
  qemu+=(-virtfs "local,path=${shares[$i]},mount_tag=share$i,security_model=none,multidevs=remap")
  mounts+=",${shares[$i]}"
done
[ -w /dev/kvm ] && qemu+=(-enable-kvm)
qemu+=(-append "console=ttyS0 quiet panic=-1 ktr.job=$job ktr.shares=${mounts#*,}")
"${qemu[@]}" </dev/null >"$job/qemu.log" 2>&1 || true
status=$(cat "$job/status" 2>/dev/null) || {
  tr -d '\r' <"$job/console" | tail -n 30 >&2
  cat "$job/qemu.log" >&2
  echo "guest: the guest ended without running the command" >&2
  exit 125
}
cat "$job/stdout"
cat "$job/stderr" >&2
exit "$status"
