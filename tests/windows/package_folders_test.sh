#!/usr/bin/env bash
# One installation on a PC, in a folder of its own, under wine: the installer over an older version
# removes what that version shipped and this one does not; installing into another folder moves
# the installation, also one from 0.4, which kept no record of its files; a folder that holds
# other programs' files gets a folder of Talvor-KTR's own inside it, and those files stay, through
# the uninstallation too; where that is taken as well, the installer refuses and changes nothing.
# Usage: package_folders_test.sh, with the arguments package_lib.sh takes.
set -u

source "$(dirname "${BASH_SOURCE[0]}")/package_lib.sh"

no_installation
build_older_setup

# An update: 0.3, then this version over it.
SETUP=older-setup.exe run_installer /S
[ "$status" -eq 0 ] || fail "installing 0.3 ended with status $status"
check_installation "$programs" 0.3 "${shipped[@]}" OLD-NOTES.txt
run_installer /S
[ "$status" -eq 0 ] || fail "updating 0.3 ended with status $status"
check_installation "$programs" "$version"

# A move, from an installation as 0.4 left it: no record, and its README where this version has
# the user guides.
rm "$programs/installed-files.txt" "$programs"/user-guide*.txt
echo "0.4's README" >"$programs/README.txt"
tools=$drive/Tools
run_installer /S '/D=C:\Tools\KTR'
[ "$status" -eq 0 ] || fail "moving the installation ended with status $status"
check_installation "$tools/KTR" "$version"
[ ! -e "$programs" ] || fail "left where the installation was: $(find "$programs" | tr '\n' ' ')"

# A folder that other programs use: their README.txt and LICENSE.txt stay as they are.
mkdir -p "$tools/Shared"
echo "Another program's readme" >"$tools/Shared/README.txt"
echo "Another program's licence" >"$tools/Shared/LICENSE.txt"
foreign=$(folder_state "$tools/Shared")
run_installer /S '/D=C:\Tools\Shared'
[ "$status" -eq 0 ] || fail "installing into a shared folder ended with status $status"
check_installation "$tools/Shared/Talvor-KTR" "$version"
[ ! -e "$tools/KTR" ] || fail "left where the installation was: $(find "$tools/KTR" | tr '\n' ' ')"
[ "$(folder_state "$tools/Shared" | grep -v ' ./Talvor-KTR/')" = "$foreign" ] ||
  fail "installing changed other programs' files: $(folder_state "$tools/Shared")"
run_uninstaller
[ "$status" -eq 0 ] || fail "uninstalling from a shared folder ended with status $status"
check_uninstalled "$tools/Shared/Talvor-KTR"
[ "$(folder_state "$tools/Shared")" = "$foreign" ] ||
  fail "uninstalling changed other programs' files: $(folder_state "$tools/Shared")"

# A shared folder whose Talvor-KTR folder is another program's too: refused, nothing changed.
mkdir -p "$tools/Taken/Talvor-KTR"
echo "Another program's readme" >"$tools/Taken/README.txt"
echo "Another program's readme" >"$tools/Taken/Talvor-KTR/README.txt"
foreign=$(folder_state "$tools/Taken")
run_installer /S '/D=C:\Tools\Taken'
[ "$status" -eq 5 ] || fail "installing into a taken folder ended with status $status, not 5"
[ "$(folder_state "$tools/Taken")" = "$foreign" ] ||
  fail "a refused installation changed: $(folder_state "$tools/Taken")"
"${wine_run[@]}" reg query "$key" >/dev/null 2>&1 && fail "a refused installation left an entry"

passed "Windows installer, folders: all checks passed"
