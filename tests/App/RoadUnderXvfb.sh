#!/usr/bin/env bash
# Runs on a private X server (scripts/with-xvfb.sh): the program maps its window, a second launch hands it a series with
# "-x1 -o OUT", Ctrl+S (pressed with xdotool) writes OUT without a dialog, and SIGTERM ends it.
#   RoadUnderXvfb.sh <ombrix-pro> <road_series_writer>
set -u
program=$1
writer=$2
pid=
home=$(mktemp -d)
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data TMPDIR=$home/tmp
mkdir -p "$TMPDIR" "$home/series"
fail() { echo "FAIL: $*"; exit 1; }
command -v exiftool >/dev/null || fail "exiftool is not installed"

# The generated three-exposure series (160 x 120 JPEG), darkest first.
mapfile -t series < <("$writer" "$home/series")
[ "${#series[@]}" -eq 3 ] || fail "the series was not written"

"$program" &
pid=$!
for _ in $(seq 1 120); do
  xdotool search --onlyvisible --name '^Ombrix Pro' >/dev/null 2>&1 && break
  sleep 0.5
done
window=$(xdotool search --onlyvisible --name '^Ombrix Pro' 2>/dev/null | head -n 1)
[ -n "$window" ] || fail "no window titled \"Ombrix Pro\" was mapped"

out=$home/out/road.jpg
mkdir -p "$home/out"
timeout 60 "$program" -x1 -o "$out" "${series[@]}"
second=$?
[ "$second" -eq 0 ] || fail "the second launch exited with $second"
kill -0 "$pid" 2>/dev/null || fail "the first instance ended after the hand-over"

# Ctrl+S does nothing until the picture exists; press it until OUT is written.
for _ in $(seq 1 90); do
  [ -s "$out" ] && break
  xdotool windowfocus --sync "$window" >/dev/null 2>&1
  xdotool key --clearmodifiers ctrl+s >/dev/null 2>&1
  sleep 1
done
[ -s "$out" ] || fail "Ctrl+S did not write $out"
sleep 1

type=$(exiftool -s -s -s -FileType "$out")
[ "$type" = "JPEG" ] || fail "OUT is not a JPEG (FileType \"$type\")"
size=$(exiftool -s -s -s -ImageSize "$out")
[ "$size" = "160x120" ] || fail "OUT is $size, not 160x120"
software=$(exiftool -s -s -s -Software "$out")
case "$software" in "Ombrix Pro "*) ;; *) fail "software tag \"$software\"" ;; esac
[ -n "$(exiftool -s -s -s -ICC_Profile:ProfileDescription "$out")" ] || fail "no colour profile in OUT"
ls "$home/out" | grep -qv '^road\.jpg$' && fail "more than OUT in its folder: $(ls "$home/out")"

kill -TERM "$pid"
for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
kill -0 "$pid" 2>/dev/null && fail "SIGTERM did not end the program"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the program exited with $status after SIGTERM"
[ -f "$XDG_CONFIG_HOME/Ombrix/SettingsPro.ini" ] || fail "no settings file"
if ls -d "$TMPDIR"/ombrixp2-* >/dev/null 2>&1; then fail "the working folder was left behind"; fi
echo "PASS"
