#!/usr/bin/env bash
# Starts talvor-ktr.exe under wine on a virtual X display (Xvfb) and uses it as a person would,
# with xdotool: it checks the window, the tab order, the "?" item, both warnings, the error box for
# a missing file, and Open and Unpack of Siemens Sim2K 24x dumps through the real file dialogs (a
# name typed without extension gets ".bin"; an existing image is replaced unasked). Before that,
# the program file: its version record, icon and logo, and no DLL of its own. window_probe.exe
# reads back what Windows knows of the windows. Screenshots are left in OUTPUT-DIR for review.
# Usage: talvor_ktr_exe_test.sh TALVOR-KTR.EXE WINDOW-PROBE.EXE OBJDUMP OUTPUT-DIR WINE-PREFIX
#        WINE-RUN...
set -u

exe=$1 probe=$2 objdump=$3 output=$4 prefix=$5
: "${KTR_VERSION:?the project version, set where the test is registered}"
shift 5
wine_run=("$@")
export WINEPREFIX=$prefix

for tool in Xvfb xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool is missing (scripts/install-windows-deps.sh --test installs it)"
    exit 77
  fi
done

readonly caption="Talvor-KTR                          WWW.TALVOR-KTR.EXAMPLE"
readonly screen_width=1024 screen_height=768

work=$(mktemp -d /tmp/talvor-ktr-gui.XXXXXX)
rm -f "$output"/talvor-ktr-wine*.png
xvfb_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  # This test runs alone (RUN_SERIAL), so the wine server is its own: it goes with the display.
  wineserver -k 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

die() {
  echo "FAILED: $*" >&2
  [ -n "$xvfb_pid" ] && import -window root "$output/talvor-ktr-wine-failure.png" 2>/dev/null &&
    echo "The screen at that moment: $output/talvor-ktr-wine-failure.png" >&2
  exit 1
}
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}
# Says what the test does next, so that its output shows where it stopped.
step() { echo "--- $1"; }
expect() { # expect WHAT GOT EXPECTED
  [ "$2" = "$3" ] || fail "$1: got '$2', expected '$3'"
}

source "$(dirname "${BASH_SOURCE[0]}")/../../xvfb.sh"
start_xvfb "$work" "${screen_width}x${screen_height}x24" || exit 1

# The wine server and its desktop belong to the display they started on; one that other tests
# left running, idle, without a display, is waited out.
echo "waiting for an idle wine server to stop"
timeout 60 wineserver -w 2>/dev/null
# A setting written with wine's reg. A wine server that another test's wine was still ending can
# turn the first call away, so a failed call is tried again with a new server.
registry_add() {
  local attempt
  for attempt in 1 2 3; do
    timeout 120 "${wine_run[@]}" reg add "$@" /f >/dev/null 2>&1 && return 0
    echo "reg add $*: attempt $attempt failed" >&2
    timeout 60 wineserver -k 2>/dev/null
  done
  return 1
}
# wine draws the frame and caption itself, as Windows would: there is no window manager here.
registry_add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N ||
  die "cannot set up the wine prefix $prefix"
# 96 dots per inch (100 %) to begin with, whatever a stopped run left.
registry_add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 ||
  die "cannot set 96 dots per inch"
timeout 60 wineserver -k 2>/dev/null

# report: window_probe's lines, in $report; value KEY: one of them.
report=""
# Every call of a Windows program has a time limit, so that a stuck wine cannot hang the test.
probe() { report=$(timeout 30 "${wine_run[@]}" "$probe" "$@" 2>/dev/null); }
value() { sed -n "s/^$1=//p" <<<"$report"; }
# until_true SECONDS WHAT COMMAND...: runs COMMAND every half second until it succeeds.
until_true() {
  local limit=$1 what=$2
  shift 2
  local end=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$end" ] || die "no $what within $limit seconds"
    sleep 0.5
  done
}
form_shows() { probe form "$caption" && [ "$(value "$1")" = "$2" ]; }
box_open() { probe box; }
box_closed() { ! probe box; }
# The escapes window_probe writes: a backslash doubled, line ends as \r and \n.
escaped() { printf '%s' "${1//\\/\\\\}"; }
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Where a point of the client area is on the screen.
client_x=0 client_y=0
click_client() {
  xdotool mousemove $((client_x + $1)) $((client_y + $2)) click 1
}
# Waits for the file dialog with that title and puts the pointer on it: xdotool types into the
# window under the pointer. Its report is then in $report.
dialog_shown() { probe box && [ "$(value caption)" = "$1" ]; }
await_dialog() {
  local id
  id=$(timeout 30 xdotool search --sync --onlyvisible --name "^$1\$" | head -n1)
  [ -n "$id" ] || die "no dialog \"$1\" within 30 seconds"
  eval "$(xdotool getwindowgeometry --shell "$id")"
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2))
  until_true 20 "report of the dialog \"$1\"" dialog_shown "$1"
}
# Types a name over whatever the name box holds and presses Enter.
type_name() {
  xdotool key Home shift+End
  xdotool type --delay 20 "$1"
  xdotool key Return
}
# The colour of a message box's icon on the screen: information is blue, a warning orange, an
# error red.
icon_colour() {
  local x y w h rgb
  IFS=, read -r x y w h <<<"$(value icon)"
  rgb=$(import -window root -crop "${w}x${h}+$x+$y" +repage -resize '1x1!' \
    -format '%[fx:int(255*r)] %[fx:int(255*g)] %[fx:int(255*b)]' info:- 2>/dev/null)
  read -r r g b <<<"$rgb"
  if [ "$b" -gt $((r + 40)) ]; then echo blue
  elif [ "$r" -gt $((b + 40)) ] && [ "$g" -gt $((b + 30)) ]; then echo orange
  elif [ "$r" -gt $((g + 40)) ] && [ "$r" -gt $((b + 40)) ]; then echo red
  else echo "other ($rgb)"; fi
}
accept_box() {
  local x y
  IFS=, read -r x y <<<"$(value button.centre)"
  xdotool mousemove "$x" "$y"
  sleep 0.3
  xdotool key Return
  until_true 20 "closing of the message box" box_closed
}

# Two compact Siemens Sim2K 24x dumps, and their full images from the ranges worked out by hand:
# input 0x000000..0x013CFF at 0x00C000, 0x04FE00..0x1EF7FF at 0x020200, 0x013D00..0x04FDFF at
# 0x1C0100, zeros elsewhere, 2 MiB in all.
for name in first second; do
  head -c 2029568 /dev/urandom >"$work/$name.bin"
  head -c 2097152 /dev/zero >"$work/$name.expected"
  while read -r first last at; do
    dd if="$work/$name.bin" of="$work/$name.expected" bs=64K iflag=skip_bytes,count_bytes \
      oflag=seek_bytes conv=notrunc skip=$((first)) count=$((last - first + 1)) seek=$((at)) \
      status=none
  done <<'RANGES'
0x000000 0x013CFF 0x00C000
0x04FE00 0x1EF7FF 0x020200
0x013D00 0x04FDFF 0x1C0100
RANGES
done

step 'The program file: a static runtime, the version record, the icon and the logo.'
dlls=$("$objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '[:upper:]' '[:lower:]')
for dll in $dlls; do
  case $dll in
    kernel32.dll | msvcrt.dll | user32.dll | gdi32.dll | comdlg32.dll | comctl32.dll | \
      shell32.dll | shlwapi.dll | gdiplus.dll | advapi32.dll | ole32.dll) ;;
    *) fail "talvor-ktr.exe needs $dll" ;;
  esac
done
probe resources "$(windows_path "$(realpath "$exe")")"
expect "file version" "$(value file.version)" "0.0.0.1"
expect "product version" "$(value product.version)" "1.0.0.0"
expect "version record language and code page" "$(value translation)" "0419 1251"
expect "icons" "$(value icons)" "1"
expect "main icon" "$(value resource.MAINICON)" "1"
expect "logo" "$(value resource.LOGO)" "$(stat -c %s "$(dirname "$0")/../../../resources/logo.jpg")"
# Drawn at each size Windows shows it at, not blurred down from one.
expect "icon images" "$(value icon.images)" \
  "16x16x32 24x24x32 32x32x32 48x48x32 128x128x32 256x256x32"
expect "resource languages (Russian)" "$(value languages)" "0419"
manifest=$(value manifest)
for part in \
  'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' \
  'publicKeyToken="6595b64144ccf1df"' \
  '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' \
  '<supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/>' \
  '<supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/>' \
  '<supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/>' \
  '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
  '>true/pm</dpiAware>' \
  '>PerMonitorV2, PerMonitor</dpiAwareness>' \
  '>true</longPathAware>'; do
  case $manifest in
    *"$part"*) ;;
    *) fail "the manifest lacks $part" ;;
  esac
done

"${wine_run[@]}" "$exe" >"$work/talvor-ktr.log" 2>&1 &
app_pid=$!

step 'The window as it first shows.'
x_window=$(timeout 90 xdotool search --sync --onlyvisible --name 'WWW\.TALVOR-KTR\.EXAMPLE' |
  head -n1)
[ -n "$x_window" ] || die "no window within 90 seconds; wine said: $(cat "$work/talvor-ktr.log")"
expect "X window name" "$(xdotool getwindowname "$x_window")" "$caption"
until_true 30 "main window report" probe form "$caption"
expect "caption" "$(value caption)" "$caption"
expect "client area below the menu bar" "$(value client)" "478x125"
expect "title-bar buttons and border" "$(value style)" "caption|sysmenu|minimizebox"
expect "drops accepted" "$(value exstyle.acceptfiles)" "1"
IFS=, read -r frame_x frame_y frame_w frame_h <<<"$(value frame)"
IFS=, read -r client_x client_y <<<"$(value client.origin)"
off_x=$((frame_x - (screen_width - frame_w) / 2)) off_y=$((frame_y - (screen_height - frame_h) / 2))
if [ "${off_x#-}" -gt 1 ] || [ "${off_y#-}" -gt 1 ]; then
  fail "window not centred: frame $(value frame) on a ${screen_width}x${screen_height} screen"
fi
eval "$(xdotool getwindowgeometry --shell "$x_window")"
expect "X window geometry (frame drawn by wine)" "${X},${Y},${WIDTH},${HEIGHT}" "$(value frame)"
echo "window: frame ${frame_w}x${frame_h} at ${frame_x},${frame_y} (X: ${WIDTH}x${HEIGHT})," \
  "client $(value client) at ${client_x},${client_y} on the screen"

# In z-order, which Tab follows: Button1, memo1, Button3, then the logo.
expect "control 0" "$(value control.0.class) $(value control.0.text) $(value control.0.bounds)" \
  "Button Открыть 24,16,89,25"
expect "control 1" "$(value control.1.class) $(value control.1.bounds) $(value control.1.style)" \
  "Edit 16,64,449,49 tabstop|multiline|readonly"
expect "control 2" "$(value control.2.class) $(value control.2.text) $(value control.2.bounds)" \
  "Button Распаковать 376,16,75,25"
expect "control 3" "$(value control.3.class) $(value control.3.bounds)" "Static 168,0,137,57"
# A screen reader names a static control after its text, which the logo does not draw.
expect "logo's name" "$(value control.3.text)" "Логотип Talvor-KTR"
expect "report area at start" "$(value control.1.text)" ""
expect "focus at start" "$(value focus)" "Button:Открыть"
expect "dots per inch" "$(value dpi)" 96
expect "code page (Western)" "$(value acp)" 1252
start_folder=$(value cwd)

step 'Tab moves the focus through Button1, memo1, Button3 and round again.'
xdotool mousemove $((client_x + 200)) $((client_y + 110))
for next in "Edit:" "Button:Распаковать" "Button:Открыть"; do
  xdotool key Tab
  until_true 10 "focus on $next after Tab" form_shows focus "$next"
done

step 'Escape does nothing in the main window, with the focus in the report area or on a button.'
# Tab after each Escape: once its focus has moved, the window has taken the Escape and lives on.
for next in "Edit:" "Button:Распаковать" "Button:Открыть"; do
  xdotool key Escape Tab
  until_true 10 "focus on $next after Escape and Tab" form_shows focus "$next"
done

step 'Unpack before any Open: the nothing-loaded warning, owned by the window, and no dialog.'
click_client $((376 + 37)) $((16 + 12))
until_true 20 "nothing-loaded warning" box_open
expect "warning caption" "$(value caption)" "Ошибка"
expect "warning text" "$(value text)" "Не указана прошивка для распаковки"
expect "warning owner" "$(value owner)" "$caption"
expect "warning icon" "$(icon_colour)" "orange"
accept_box

step '"?" is a command on the menu bar: one click shows the about box, with no menu between.'
click_client 8 -9
until_true 20 "about box" box_open
expect "about box caption" "$(value caption)" "Talvor-KTR"
expect "about box text" "$(value text)" \
  'Talvor-KTR\n\nBosch ME17.9.11(13)\nSiemens Sim2K 24x\nSiemens Simk41-43\n'\
'Siemens Sim2K 141-341\nBosch M(G)7.9.8\n\nV '"$KTR_VERSION"
expect "about box owner" "$(value owner)" "$caption"
expect "about box icon" "$(icon_colour)" "blue"
accept_box

step 'A missing file typed into the open dialog: the error box of the application.'
click_client $((24 + 44)) $((16 + 12))
await_dialog Open
expect "open dialog's first filter" "$(value edit.1136)" "Файлы прошивок"
expect "open dialog's first name" "$(value filename)" ""
type_name "$(windows_path "$work/missing.bin")"
until_true 20 "error box" box_open
expect "error box caption (the application title)" "$(value caption)" "talvor-ktr"
expect "error box text" "$(value text)" "File not found."
expect "error box owner" "$(value owner)" ""
expect "error box icon" "$(icon_colour)" "red"
probe form "$caption"
expect "main window while the error box is open" "$(value enabled)" "0"
probe box
accept_box
until_true 10 "main window enabled again" form_shows enabled 1
# The box disabled the window; closing it must give the window and its button the focus back.
until_true 10 "focus back on Button1" form_shows focus "Button:Открыть"
expect "report area after the failed open" "$(value control.1.text)" ""

screenshot() { import -window root "$output/$1" || fail "no screenshot $1"; }
# open_and_unpack DUMP SAVE-NAME: Open with DUMP typed; Unpack with SAVE-NAME typed or, when it
# is empty, the name the save dialog starts with; accept the completion box. What the dialogs
# start with is kept in open_dialog_* and save_dialog_*.
open_and_unpack() {
  click_client $((24 + 44)) $((16 + 12))
  await_dialog Open
  open_dialog_name=$(value filename)
  open_dialog_folder=$(value edit.1137)
  type_name "$(windows_path "$work/$1")"
  until_true 30 "report of the opened file" form_shows control.1.text \
    "$(escaped "$(windows_path "$work/$1")")\\r\\nSiemens Sim2K 24x..."
  [ "$1" = first.bin ] && screenshot talvor-ktr-wine.png

  click_client $((376 + 37)) $((16 + 12))
  await_dialog "Save As"
  save_dialog_name=$(value filename)
  save_dialog_filter=$(value edit.1136)
  if [ -n "$2" ]; then
    type_name "$(windows_path "$work/$2")"
  else
    xdotool key Return
  fi
  # A question whether to replace the file would come here instead, in a box of the save dialog.
  until_true 60 "completion box" box_open
  expect "completion box text" "$(value text)" "Прошивка Siemens Sim2k 24x распакована."
  expect "completion box caption" "$(value caption)" ""
  expect "completion box owner" "$(value owner)" ""
  expect "completion box icon" "$(icon_colour)" "blue"
  [ "$1" = first.bin ] && screenshot talvor-ktr-wine-done.png
  accept_box
  until_true 10 "report area emptied after the unpack" form_shows control.1.text ""
  # The dialogs leave the process's current folder where it was, not in the dump's folder.
  probe form "$caption"
  expect "current folder after the dialogs" "$(value cwd)" "$start_folder"
}
image_is() {
  if [ -f "$work/image.bin" ]; then
    expect "image size" "$(stat -c %s "$work/image.bin")" 2097152
    cmp -s "$work/$1" "$work/image.bin" ||
      fail "image differs from $1: $(cmp "$work/$1" "$work/image.bin")"
  else
    fail "no image.bin written"
  fi
}

step 'A file of no known size: the wrong-size warning, owned by no window.'
head -c 1000 /dev/urandom >"$work/short.bin"
click_client $((24 + 44)) $((16 + 12))
await_dialog Open
type_name "$(windows_path "$work/short.bin")"
until_true 20 "wrong-size warning" box_open
expect "warning caption" "$(value caption)" "Ошибка"
expect "warning text" "$(value text)" "Прошивка имеет неверный размер"
expect "warning owner" "$(value owner)" ""
expect "warning icon" "$(icon_colour)" "orange"
accept_box

step 'Open the first dump, unpack it under a name typed without extension.'
open_and_unpack first.bin image
expect "open dialog's name from last time" "$open_dialog_name" "short.bin"
expect "open dialog's folder from last time" "$open_dialog_folder" "$(basename "$work")"
expect "save dialog's filter" "$save_dialog_filter" "файлы прошивок"
expect "save dialog's first name" "$save_dialog_name" ""
[ ! -e "$work/image" ] || fail "the image was written without the extension"
image_is first.expected

step 'The second dump over it: the save dialog starts with image.bin and replaces it unasked.'
open_and_unpack second.bin ""
expect "save dialog's name from last time" "$save_dialog_name" "image.bin"
image_is second.expected

step 'CON chosen in the save dialog is a device, said as ktr says it; the dump stays loaded.'
click_client $((24 + 44)) $((16 + 12))
await_dialog Open
type_name "$(windows_path "$work/first.bin")"
loaded="$(escaped "$(windows_path "$work/first.bin")")\\r\\nSiemens Sim2K 24x..."
until_true 30 "report of the opened file" form_shows control.1.text "$loaded"
click_client $((376 + 37)) $((16 + 12))
await_dialog "Save As"
type_name CON
until_true 20 "error box for CON" box_open
expect "error box text for CON" "$(value text)" "Is a device, not a file; no image is written there."
expect "error box icon for CON" "$(icon_colour)" "red"
accept_box
until_true 10 "report area kept after CON" form_shows control.1.text "$loaded"

step 'Alt+F4 closes the window and ends the program.'
xdotool mousemove $((client_x + 200)) $((client_y + 110))
xdotool key alt+F4
for _ in $(seq 60); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.5; done
if kill -0 "$app_pid" 2>/dev/null; then
  fail "the program still runs 30 seconds after Alt+F4"
else
  wait "$app_pid"
  expect "exit status" "$?" 0
  app_pid=""
fi

step 'At 144 dots per inch (150 %) the window is half as large again, sharp, not stretched.'
registry_add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 ||
  fail "cannot set 144 dots per inch"
# A running wine server keeps the display's scale it started with, so each change of the scale
# below is followed by a new one.
timeout 60 wineserver -k 2>/dev/null
"${wine_run[@]}" "$exe" >"$work/talvor-ktr-144.log" 2>&1 &
app_pid=$!
until_true 90 "main window at 144 dots per inch" form_shows dpi 144
expect "client area at 144 dpi" "$(value client)" "717x188"
expect "Button1 at 144 dpi" "$(value control.0.bounds)" "36,24,134,38"
expect "memo1 at 144 dpi" "$(value control.1.bounds)" "24,96,674,74"
expect "Button3 at 144 dpi" "$(value control.2.bounds)" "564,24,113,38"
expect "Image1 at 144 dpi" "$(value control.3.bounds)" "252,0,206,86"
IFS=, read -r frame_x frame_y frame_w frame_h <<<"$(value frame)"
off_x=$((frame_x - (screen_width - frame_w) / 2)) off_y=$((frame_y - (screen_height - frame_h) / 2))
if [ "${off_x#-}" -gt 1 ] || [ "${off_y#-}" -gt 1 ]; then
  fail "window not centred at 144 dpi: frame $(value frame)"
fi
sleep 1
screenshot talvor-ktr-wine-144dpi.png
IFS=, read -r client_x client_y <<<"$(value client.origin)"
xdotool mousemove $((client_x + 300)) $((client_y + 165))
xdotool key alt+F4
for _ in $(seq 60); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.5; done
kill -0 "$app_pid" 2>/dev/null && fail "the program still runs at 144 dpi 30 seconds after Alt+F4"
app_pid=""
registry_add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 ||
  fail "cannot set 96 dots per inch again"
timeout 60 wineserver -k 2>/dev/null

step 'Under the Russian code page the window looks the same.'
export KTR_WINE_LOCALE=ru_RU.UTF-8
"${wine_run[@]}" "$exe" >"$work/talvor-ktr-1251.log" 2>&1 &
app_pid=$!
until_true 90 "main window under the Russian code page" form_shows client 478x125
expect "code page (Russian)" "$(value acp)" 1251
expect "Button1 under the Russian code page" "$(value control.0.text)" "Открыть"
IFS=, read -r client_x client_y <<<"$(value client.origin)"
# Painted once Button1's place on the screen holds more than its face and frame colours.
button1_painted() {
  [ "$(import -window root -crop "89x25+$((client_x + 24))+$((client_y + 16))" +repage \
    -format %k info:- 2>/dev/null)" -gt 3 ]
}
until_true 30 "Button1 painted under the Russian code page" button1_painted
screenshot talvor-ktr-wine-cp1251.png
xdotool mousemove $((client_x + 200)) $((client_y + 110))
xdotool key alt+F4
for _ in $(seq 60); do kill -0 "$app_pid" 2>/dev/null || break; sleep 0.5; done
kill -0 "$app_pid" 2>/dev/null && fail "the program still runs 30 seconds after Alt+F4 (1251)"
app_pid=""
unset KTR_WINE_LOCALE
timeout 60 wineserver -k 2>/dev/null

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed; screenshots in $output" >&2
  exit 1
fi
echo "talvor-ktr.exe under wine: all checks passed; screenshots: $output/talvor-ktr-wine.png," \
  "$output/talvor-ktr-wine-done.png, $output/talvor-ktr-wine-144dpi.png," \
  "$output/talvor-ktr-wine-cp1251.png"
