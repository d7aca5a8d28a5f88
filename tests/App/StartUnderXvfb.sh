#!/usr/bin/env bash
# Runs on a private X server (scripts/with-xvfb.sh): the program maps its window and raises its
# soft limit of open files to the hard one, damaged messages on its socket are refused and leave
# it running, later launches hand over and exit without waiting for the settings file's lock
# (leaving the window where it is and the running instance's working folder), and SIGTERM
# closes the window through its normal path.
set -u
program=$1
home=$(mktemp -d)
trap 'kill -KILL "$pid" 2>/dev/null; rm -rf "$home"' EXIT
export HOME=$home XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data TMPDIR=$home/tmp
mkdir -p "$TMPDIR"
fail() { echo "FAIL: $*"; exit 1; }

# Started with a soft limit of open files below the hard one, as a desktop session starts it;
# under an unlimited hard limit the system's most is what it can raise the soft one to.
hard=$(ulimit -Hn)
[ "$hard" = unlimited ] && hard=$(cat /proc/sys/fs/nr_open)
(ulimit -Sn $((hard < 256 ? hard : 256)) && exec "$program") &
pid=$!
for _ in $(seq 1 120); do
  xdotool search --onlyvisible --name '^Ombrix Pro 2\.7$' >/dev/null 2>&1 && break
  sleep 0.5
done
windows=$(xdotool search --onlyvisible --name '^Ombrix Pro' 2>/dev/null | wc -l)
[ "$windows" -ge 1 ] || fail "no window titled \"Ombrix Pro 2.7\" was mapped"
ls -d "$TMPDIR"/ombrixp2-* >/dev/null 2>&1 || fail "no working folder while running"
soft=$(awk '/^Max open files/ { print $4 }' "/proc/$pid/limits")
[ "$soft" = "$hard" ] || fail "the program's soft limit of open files is $soft, not the hard limit $hard"

# The running instance's working folder, a day old, and a window the user has moved and resized.
work=$(ls -d "$TMPDIR"/ombrixp2-* | head -n 1)
touch -d '2 days ago' "$work"
window=$(xdotool search --onlyvisible --name '^Ombrix Pro 2\.7$' | head -n 1)
xdotool windowsize "$window" 900 600 windowmove "$window" 60 40 >/dev/null 2>&1
sleep 1
placed=$(xdotool getwindowgeometry "$window" | tail -n 2)

# Damaged messages straight to the running instance's socket: each is answered with a refusal.
socket=$TMPDIR/ombrix-$(id -u)/e6123507b6c93da9eb79780a07448dae79090e68
[ -S "$socket" ] || fail "no socket at $socket"
for message in 0000000c00000002ffffffff7fffffff 0000000c000000027ffffffe00000000 00000002ffff; do
  answer=$(python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.settimeout(30)
s.connect(sys.argv[1])
s.sendall(bytes.fromhex(sys.argv[2]))
print(s.recv(1).hex())
' "$socket" "$message" 2>&1)
  [ "$answer" = "00" ] || fail "message $message was answered \"$answer\""
  kill -0 "$pid" 2>/dev/null || fail "message $message ended the running instance"
done

# Another process holds the settings file's lock (as a launch writing the file does): eight
# launches at once hand over without waiting for it (a writer waits until the lock is 30
# seconds old).
mkdir -p "$XDG_CONFIG_HOME/Ombrix"
lock=$XDG_CONFIG_HOME/Ombrix/SettingsPro.ini.lock
printf '%s\n%s\n%s\n' "$pid" "$(basename "$program")" "$(hostname)" >"$lock"
launches=()
for _ in $(seq 1 8); do
  timeout 25 "$program" &
  launches+=($!)
done
failed=0
for launch in "${launches[@]}"; do
  wait "$launch" || failed=$((failed + 1))
done
rm -f "$lock"
[ "$failed" -eq 0 ] || fail "$failed of 8 launches did not hand over while the settings were locked"
sleep 1
[ -d "$work" ] || fail "a later launch removed the running instance's working folder"
raised=$(xdotool getwindowgeometry "$window" | tail -n 2)
[ "$raised" = "$placed" ] || fail "a later launch moved the window: $placed became $raised"
after=$(xdotool search --onlyvisible --name '^Ombrix Pro' 2>/dev/null | wc -l)
[ "$after" -eq "$windows" ] || fail "a later launch mapped a window ($windows before, $after after)"
kill -0 "$pid" 2>/dev/null || fail "the first instance ended"

kill -TERM "$pid"
for _ in $(seq 1 60); do kill -0 "$pid" 2>/dev/null || break; sleep 0.5; done
kill -0 "$pid" 2>/dev/null && fail "SIGTERM did not end the program"
wait "$pid"
status=$?
[ "$status" -eq 0 ] || fail "the program exited with $status after SIGTERM"

settings=$XDG_CONFIG_HOME/Ombrix/SettingsPro.ini
[ -f "$settings" ] || fail "no settings file"
grep -q '^version=2$' "$settings" || fail "no version key"
grep -q '^\[FrameWindow\]$' "$settings" || fail "no window group"
grep -q '^geometry=' "$settings" || fail "no window geometry"
grep -q '^state=' "$settings" || fail "no window state"
grep -q '^\[MainWindow\]$' "$settings" || fail "no main window group"
grep -q '^normalState=' "$settings" || fail "no dock arrangement of the normal window"
if ls -d "$TMPDIR"/ombrixp2-* >/dev/null 2>&1; then fail "the working folder was left behind"; fi
echo "PASS"
