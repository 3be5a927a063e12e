#!/usr/bin/env bash
# The README's commands as a new user meets them, proven on a bare Debian release: builds a new
# minimal root (debootstrap's minbase, what a container image of that release holds) from the
# Debian archive this machine's apt uses, and inside it, as root, in a fresh clone of this
# repository:
#   1. the README's first step (make and git), then `make run`, which must set everything up,
#      build and show the window (on a virtual display; it is closed once it is mapped);
#   2. `make test` under CI=true, which must pass with nothing skipped (it checks the Debian
#      package too, scripts/check-package.sh);
#   3. that package installed into a second bare root of the same release with nothing but its
#      own dependencies, where both programs must run;
#   4. the static checks, and every test again under the sanitizers.
# Anything that fails fails the run. Needs root (debootstrap, chroot, mounts); the roots are made
# under /var/tmp and removed at the end.
# Usage: scripts/bare-root.sh [--release CODENAME] [STAGE...]
# (default: bookworm, and all of run test package static sanitize).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
release=bookworm
if [ "${1:-}" = --release ]; then
  release=${2:?bare-root: --release needs a Debian codename}
  shift 2
fi
stages=("$@")
[ ${#stages[@]} -gt 0 ] || stages=(run test package static sanitize)

[ "$(id -u)" -eq 0 ] || {
  echo "bare-root: needs root, for debootstrap, chroot and mounts" >&2
  exit 1
}
# debootstrap makes the roots; Xvfb and xwininfo stand in for the desktop the window is shown on.
bash "$repo/scripts/apt-install-missing.sh" debootstrap xvfb x11-utils

# The Debian mirror and sources of this machine's apt: a root made from them fetches what the
# machine itself would. One-line sources.list entries and deb822 .sources files are both read.
apt_sources() {
  local file uris
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    uris=$(sed -n -e 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) .*/\2/p' -e 's/^URIs: *//p' "$file" |
      tr ' ' '\n' | sed '/^$/d')
    [ -n "$uris" ] || continue
    # Only Debian's own archive: another one would need keys that the bare root does not have.
    grep -qv '/debian\(-security\)\{0,1\}/\{0,1\}$' <<<"$uris" && continue
    echo "$file"
  done
}
mapfile -t sources < <(apt_sources)
mirror=$(sed -n -e 's/^deb \(\[[^]]*\] \)\{0,1\}\([^ ]*\) .*/\2/p' -e 's/^URIs: *//p' \
  "${sources[@]}" /dev/null | tr ' ' '\n' | grep '/debian/\{0,1\}$' | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}
# The suites of this machine's own release, which the roots' sources name instead.
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")

base=$(mktemp -d /var/tmp/ktr-bare.XXXXXX)
roots=()

# Every process inside a root is ended and every mount in it undone before it is removed, so that
# nothing outside a root is ever touched by the removal.
release_root() {
  local root=$1 pid
  for pid in /proc/[0-9]*; do
    [ "$(readlink "$pid/root" 2>/dev/null)" = "$root" ] && kill -9 "${pid#/proc/}" 2>/dev/null
  done
  while findmnt -rn -o TARGET | grep -q "^$root/"; do
    findmnt -rn -o TARGET | grep "^$root/" | sort -r | while read -r mount; do
      umount "$mount" 2>/dev/null || umount -l "$mount" 2>/dev/null || true
    done
  done
}
cleanup() {
  local root
  for root in "${roots[@]}"; do release_root "$root"; done
  [ -z "${xvfb_pid:-}" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf --one-file-system "$base"
}
trap cleanup EXIT

# new_root NAME: makes $base/NAME, a root with apt set up as this machine's and the system's
# folders mounted, ready for chroot.
pristine="$base/pristine"
new_root() {
  local root="$base/$1" file
  if [ ! -d "$pristine" ]; then
    echo "bare-root: debootstrap --variant=minbase $release from $mirror"
    debootstrap --variant=minbase "$release" "$pristine" "$mirror" >"$base/debootstrap.log" 2>&1 || {
      tail -n 20 "$base/debootstrap.log" >&2
      exit 1
    }
  fi
  cp -a "$pristine" "$root"
  roots+=("$root")
  rm -f "$root/etc/apt/sources.list"
  for file in "${sources[@]}"; do
    # bookworm, bookworm-updates and bookworm-security become the root's release's own.
    if [ -n "$host_release" ] && [ "$host_release" != "$release" ]; then
      sed "s/\\b$host_release\\b/$release/g" "$file" >"$root/etc/apt/sources.list.d/${file##*/}"
    else
      cp "$file" "$root/etc/apt/sources.list.d/"
    fi
  done
  [ ${#sources[@]} -gt 0 ] || echo "deb $mirror $release main" >"$root/etc/apt/sources.list"
  apt-config dump | grep -i '::proxy' >"$root/etc/apt/apt.conf.d/90proxy" || true
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  # /dev with what is mounted below it (pts, shm): FUSE and loop devices are used by the tests.
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
}

# in_root ROOT COMMAND...: runs a command as root in a new login's environment: nothing of this
# machine's settings but the terminal type, and CI=true so that nothing may be skipped.
in_root() {
  local root=$1
  shift
  env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM="${TERM:-dumb}" CI=true chroot "$root" "$@"
}

stage() {
  printf '\nbare-root: %s: %s (%s)\n' "$release" "$1" "$(date -u +%H:%M:%S)"
}

# The desktop: a virtual display on this machine, reached from inside a root through its socket.
# shellcheck source=tests/xvfb.sh
source "$repo/tests/xvfb.sh"
mkdir "$base/display"
start_xvfb "$base/display" 1024x768x24

# show_window ROOT LOG COMMAND...: runs a command in the root that must show the main window; once
# the window is mapped the program is ended. Fails when the command ends first.
show_window() {
  local root=$1 log=$2 pid program
  shift 2
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"
  in_root "$root" env DISPLAY="$DISPLAY" "$@" >"$log" 2>&1 &
  pid=$!
  # Setting up and building come first: the bound is generous, the wait ends with the window.
  until xwininfo -root -tree 2>/dev/null | grep -q '"Talvor-KTR  '; do
    if ! kill -0 "$pid" 2>/dev/null || [ $((SECONDS - started)) -gt 3600 ]; then
      tail -n 40 "$log" >&2
      echo "bare-root: $* ended without showing the window" >&2
      exit 1
    fi
    sleep 1
  done
  echo "bare-root: the window is on the screen"
  for program in /proc/[0-9]*; do
    [ "$(readlink "$program/root" 2>/dev/null)" = "$root" ] &&
      [ "$(cat "$program/comm" 2>/dev/null)" = talvor-ktr ] && kill "${program#/proc/}"
  done
  wait "$pid" || true
}

started=$SECONDS
work="$base/work"
new_root work
mkdir -p "$work/repo"
mount --bind -o ro "$repo" "$work/repo"
cp "$repo/scripts/bare-root-steps.sh" "$work/bare-root-steps.sh"

stage "the README's first step, and a fresh clone"
in_root "$work" bash /bare-root-steps.sh setup

for name in "${stages[@]}"; do
  stage "$name"
  case $name in
    run)
      show_window "$work" "$base/make-run.log" bash /bare-root-steps.sh run
      ;;
    package)
      # The package alone on a bare system: apt installs it with its own dependencies only, and
      # both programs run.
      target="$base/target"
      new_root target
      cp "$work"/root/talvor-ktr/build/talvor-ktr_*.deb "$repo/scripts/bare-root-steps.sh" "$target/"
      in_root "$target" bash /bare-root-steps.sh installed
      in_root "$target" bash /bare-root-steps.sh unpack-check
      show_window "$target" "$base/installed-run.log" talvor-ktr
      release_root "$target"
      ;;
    test | static | sanitize)
      in_root "$work" bash /bare-root-steps.sh "$name"
      ;;
    *)
      echo "bare-root: no stage $name" >&2
      exit 64
      ;;
  esac
  echo "bare-root: $release: $name passed after $((SECONDS - started)) s"
done
