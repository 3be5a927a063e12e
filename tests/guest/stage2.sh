#!/bin/bash
# The guest's second stage (tests/guest/guest.sh), in its root with a tmpfs over it: the system's
# folders, Debian's link protection, the loopback; then the command, its output and status kept
# in the job's folder; then the guest is switched off.
job=$1
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mount -t devtmpfs devtmpfs /dev
mkdir -p /dev/pts /dev/shm
mount -t devpts devpts /dev/pts
mount -t tmpfs tmpfs /dev/shm
# /tmp and /run are the tmpfs laid over the root already; nothing is mounted over them, which
# would hide a shared folder below them (a clone in /tmp).
chmod 1777 /tmp
dmesg -n 1
hostname guest
# As Debian has them (systemd's defaults): links, hard links, files and pipes in sticky
# world-writable folders are followed or opened only as the kernel allows.
sysctl -q -w fs.protected_symlinks=1 fs.protected_hardlinks=1 fs.protected_regular=1 \
  fs.protected_fifos=1
ip link set lo up
# Loop devices, device-mapper and FUSE, as a desktop's kernel has them loaded; no udev runs here, so
# device-mapper makes its device nodes itself.
modprobe -a loop dm_mod fuse
export DM_DISABLE_UDEV=1

bash "$job/command" >"$job/stdout" 2>"$job/stderr" </dev/null
echo $? >"$job/status.new"
mv "$job/status.new" "$job/status"
sync
echo o >/proc/sysrq-trigger
sleep 10
