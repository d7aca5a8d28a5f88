#!/usr/bin/env bash
# Runs a command on a private Xvfb and ends the server with it.
#
#   scripts/with-xvfb.sh [Xvfb arguments ...] -- command [arguments ...]
#
# The server chooses a display number no other server holds (-displayfd) and names it once it
# accepts clients; a client must then reach it, or it is started again. ("xvfb-run -a" takes the
# first number without a lock file in /tmp, and its server resets whenever the last client leaves.)
set -u

server_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  server_args+=("$1")
  shift
done
[ $# -gt 1 ] || { echo "usage: with-xvfb.sh [Xvfb arguments ...] -- command [arguments ...]" >&2; exit 2; }
shift

dir=$(mktemp -d)
server=
stop_server() {
  if [ -n "$server" ]; then
    kill -TERM "$server" 2>/dev/null
    wait "$server" 2>/dev/null
    server=
  fi
}
trap 'stop_server; rm -rf "$dir"' EXIT

# Starts the server; sets number once it accepts clients.
start_server() {
  rm -f "$dir/display"
  number=
  # -noreset: the server keeps its state between clients, whichever connects and leaves first.
  Xvfb -displayfd 3 -nolisten tcp -noreset "${server_args[@]}" 3>"$dir/display" >"$dir/server.log" 2>&1 &
  server=$!
  for _ in $(seq 1 600); do
    if grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; then
      number=$(head -n 1 "$dir/display")
      return 0
    fi
    kill -0 "$server" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# A client must reach it, too (xdotool, when installed, asks for the screen's size).
reachable() {
  command -v xdotool >/dev/null || return 0
  DISPLAY=:$1 xdotool getdisplaygeometry >/dev/null 2>&1
}

number=
for _ in 1 2 3; do
  start_server && reachable "$number" && break
  echo "with-xvfb.sh: Xvfb did not start or could not be reached:" >&2
  tail -n 20 "$dir/server.log" >&2
  stop_server
  number=
done
[ -n "$number" ] || exit 1

DISPLAY=:$number "$@"
