#!/usr/bin/env bash
# From opening a pack to its pet on screen: meadow is started with the pack under a fresh HOME on
# a private X server, and timed until the pet's window is viewable. Beside it, the part of that
# time that kennel's own run takes (the same import, alone), and the time from a second launch with
# the pack, handed over to a meadow already running, to its pet on screen.
#
#   bench/load-time.sh            ROUNDS=7, PACKS="small typical max", BUILD=build-release
set -euo pipefail
# kennel keeps its library under XDG_DATA_HOME when it is set: the fresh HOMEs here are the whole
# of a run's world only without it.
unset XDG_DATA_HOME
source "$(dirname -- "${BASH_SOURCE[0]}")/desktop.sh"
ROUNDS=${ROUNDS:-7}
PACKS=${PACKS:-small typical max}

"$BUILD/bench/make_packs" "$work/packs" > /dev/null
start_desktop
now() { local t=$EPOCHREALTIME; REPLY=$((10#${t/./})); }
printf '%-10s %14s %14s %14s\n' pack "on screen ms" "kennel ms" "running ms"
# A meadow up with its library window and done with its start's listing; the second launch ends
# once it has handed over, so it is kept waiting for map_wait to end it.
running_ms() {
  "$MEADOW" > /dev/null 2>&1 &
  local first=$!
  until_ 20 "meadow showed no library window" shown_titled "Wanderkin · .*"
  until_ 20 "meadow's listing did not end" idle "$first"
  "$BUILD/bench/map_wait" "$1 · Wanderkin" sh -c '"$0" "$1"; exec sleep 60' "$MEADOW" "$2"
  kill "$first"
  wait "$first" 2>/dev/null || true
}
for pack in $PACKS; do
  shown=() tool=() handed=()
  for ((round = 0; round <= ROUNDS; ++round)); do
    fresh_user "$pack-$round-a"
    ms=$("$BUILD/bench/map_wait" "$pack · Wanderkin" "$MEADOW" "$work/packs/$pack.zip")
    fresh_user "$pack-$round-b"
    now; start=$REPLY
    "$BUILD/bin/kennel" import "$work/packs/$pack.zip" > /dev/null
    now
    fresh_user "$pack-$round-c"
    running=$(running_ms "$pack" "$work/packs/$pack.zip")
    ((round == 0)) && continue  # warm-up
    shown+=("$ms") handed+=("$running")
    tool+=("$(awk -v v=$((REPLY - start)) 'BEGIN { printf "%.1f", v / 1000 }')")
  done
  printf '%-10s %14s %14s %14s\n' "$pack" "$(median "${shown[@]}")" "$(median "${tool[@]}")" \
    "$(median "${handed[@]}")"
done
