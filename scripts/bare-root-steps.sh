#!/usr/bin/env bash
# One step of a new user's way through the README, run as root inside a bare Debian root that
# scripts/bare-root.sh has made, with this repository mounted at /repo.
# Usage: bare-root-steps.sh setup|run|test|static|sanitize|installed|unpack-check
set -euo pipefail
clone=/root/talvor-ktr
export DEBIAN_FRONTEND=noninteractive

case $1 in
  setup)
    # The README's first step. As root there is no sudo, which a bare system does not have.
    apt-get update -q
    apt-get install -y -q make git
    git clone -q /repo "$clone"
    ;;
  run)
    cd "$clone"
    exec make run
    ;;
  test)
    cd "$clone"
    make test
    ;;
  static)
    cd "$clone"
    bash scripts/static-checks.sh
    ;;
  sanitize)
    cd "$clone"
    cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Debug -DKTR_SANITIZE=ON -DKTR_BUILD_BENCH=OFF
    cmake --build build-sanitize -j "$(nproc)"
    bash scripts/run-tests.sh build-sanitize -j "$(nproc)"
    ;;
  installed)
    # The package with nothing but what it depends on: no recommended package either.
    apt-get update -q
    apt-get install -y -q --no-install-recommends ./talvor-ktr_*.deb
    ;;
  unpack-check)
    # The installed ktr on a Bosch M(G)7.9.8 dump: region B (input 0x0-0x7FFF) goes to 0x0, zeros
    # fill 0x8000-0x17FFF, region A (input 0x8000-0xBFFFF) goes to 0x18000-0xCFFFF.
    cd "$(mktemp -d)"
    head -c 786432 /dev/urandom >dump.bin
    message=$(ktr unpack dump.bin -o full.bin)
    [ "$message" = "Прошивка Bosch M(G)7.9.8 распакованa." ] || {
      echo "installed ktr printed '$message'" >&2
      exit 1
    }
    [ "$(stat -c %s full.bin)" -eq 851968 ] || { echo "the image is not 851968 bytes" >&2; exit 1; }
    cmp -n 32768 dump.bin full.bin
    cmp -i 32768:0 -n 65536 full.bin /dev/zero
    cmp -i 98304:32768 -n 753664 full.bin dump.bin
    ktr --version
    ;;
  *)
    echo "bare-root-steps: no step $1" >&2
    exit 64
    ;;
esac
