#!/usr/bin/env bash
# Makes the guest's root (tests/guest/guest.sh) in FOLDER: a minimal root of this machine's own
# Debian release, so that the programs built here run there unchanged, with Debian's kernel and
# the tools that make and serve the storage workshops use. Made from the Debian archive this
# machine's apt uses; its servers are never started here (the root is never booted but in QEMU).
# Needs root. Usage: tests/guest/make-root.sh FOLDER
set -euo pipefail
root=$1
here="$(cd "$(dirname "$0")" && pwd)"

packages=(
  linux-image-amd64 busybox-static kmod util-linux mount procps iproute2 strace
  e2fsprogs xfsprogs btrfs-progs dosfstools exfatprogs fuse3 exfat-fuse fusefat dmsetup
  nfs-kernel-server samba cifs-utils acl attr
)

release=$(. /etc/os-release && echo "${VERSION_CODENAME:?}")
# shellcheck disable=SC2016 # $(REPO_URI) is apt's own placeholder
mirror=$(apt-get indextargets --format '$(REPO_URI)' 'Codename: '"$release" 2>/dev/null |
  grep -m 1 '/debian/$' || true)
mirror=${mirror:-http://deb.debian.org/debian}

rm -rf "$root"
mkdir -p "$root"
debootstrap --variant=minbase "$release" "$root" "$mirror" >"$root.log" 2>&1 || {
  tail -n 20 "$root.log" >&2
  exit 1
}
# Nothing installed in the root may start a service here, nor make an initramfs that the guest,
# started by guest.sh's own first stage, never reads.
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
mkdir -p "$root/etc/initramfs-tools"
echo 'update_initramfs=no' >"$root/etc/initramfs-tools/update-initramfs.conf"
cp /etc/resolv.conf "$root/etc/resolv.conf"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*; do
  [ -f "$file" ] || continue
  grep -qs "${mirror%/}" "$file" && cp "$file" "$root$file"
done
apt-config dump | grep -i '::proxy' >"$root/etc/apt/apt.conf.d/90proxy" || true

mount -t proc proc "$root/proc"
trap 'umount "$root/proc"' EXIT
chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
  sh -c 'apt-get update -qq && apt-get install -y -qq --no-install-recommends \
    -o Dpkg::Options::=--force-confold "$@"' sh \
  "${packages[@]}" >>"$root.log" 2>&1 || {
  tail -n 20 "$root.log" >&2
  exit 1
}
chroot "$root" apt-get clean
sha256sum "$here/make-root.sh" >"$root/.ktr-guest-root"
