#!/usr/bin/env bash
# Programs open while the installer or the uninstaller runs, under wine: with the window or ktr.exe
# of an installation running, an update, a move and an uninstallation, run silently, each end with
# status 3 and change nothing, neither the files nor the uninstall entry; once the program is
# closed, the same runs go through. A file that cannot be written at all (immutable, which even root
# cannot change) ends them with status 4, again with nothing changed. What wine cannot show: a
# user without administrator rights (wine runs every program as one), so an immutable file stands
# in for a folder that cannot be written; and a window someone uses, so a program started suspended
# stands in for it (its file is loaded and held just the same).
# Usage: package_in_use_test.sh, with the arguments package_lib.sh takes.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/package_lib.sh"

no_installation
build_older_setup

for program in talvor-ktr.exe ktr.exe; do
  SETUP=older-setup.exe run_installer /S
  [ "$status" -eq 0 ] || fail "$program: installing 0.3 ended with status $status"
  before=$(folder_state "$programs")
  hold_program "$programs/$program"
  for run in update move uninstall; do
    case $run in
      update) run_installer /S ;;
      move) run_installer /S '/D=C:\Tools\KTR' ;;
      uninstall) run_uninstaller ;;
    esac
    [ "$status" -eq 3 ] || fail "$program open: $run ended with status $status, not 3"
    [ "$(folder_state "$programs")" = "$before" ] || fail "$program open: $run changed the files"
    [ "$(registry_value DisplayVersion)" = 0.3 ] || fail "$program open: $run changed the entry"
    [ ! -e "$drive/Tools/KTR" ] || fail "$program open: $run wrote $drive/Tools/KTR"
  done
  release_program

  run_installer /S
  [ "$status" -eq 0 ] || fail "$program closed: the update ended with status $status"
  check_installation "$programs" "$version"
  run_uninstaller
  [ "$status" -eq 0 ] || fail "$program closed: uninstalling ended with status $status"
  check_uninstalled "$programs"
done

# chattr needs root and a file system that keeps the flag, such as ext4.
run_installer /S
[ "$status" -eq 0 ] || fail "installing ended with status $status"
before=$(folder_state "$programs")
if chattr +i "$programs/user-guide.txt"; then
  for run in update uninstall; do
    case $run in
      update) run_installer /S ;;
      uninstall) run_uninstaller ;;
    esac
    [ "$status" -eq 4 ] || fail "user-guide.txt immutable: $run ended with status $status, not 4"
    [ "$(folder_state "$programs")" = "$before" ] || fail "user-guide.txt immutable: $run changed files"
    [ -n "$(registry_value DisplayVersion)" ] || fail "user-guide.txt immutable: $run removed the entry"
  done
  chattr -i "$programs/user-guide.txt"
else
  fail "cannot make $programs/user-guide.txt immutable: run as root, on a file system such as ext4"
fi
run_uninstaller
[ "$status" -eq 0 ] || fail "user-guide.txt writable again: uninstalling ended with status $status"
check_uninstalled "$programs"

passed "Windows installer, programs open: all checks passed"
