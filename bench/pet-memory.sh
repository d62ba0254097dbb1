#!/usr/bin/env bash
# Resident size of meadow with N typical pets on screen (48 sprites of 256 x 256 each) against
# meadow with none (its library window only), on a private X server; and the X server's growth,
# where each pet keeps the pictures it has shown (see main/platform/desktop_x11.cpp). Twice:
# with the benchmark's usual characters, whose sprites repeat four drawings (pet_packs), and with
# characters whose 48 sprites are all drawings of their own.
#
#   bench/pet-memory.sh           PETS=20, BUILD=build-release
set -euo pipefail
# kennel keeps its library under XDG_DATA_HOME when it is set: the fresh HOMEs here are the whole
# of a run's world only without it.
unset XDG_DATA_HOME
source "$(dirname -- "${BASH_SOURCE[0]}")/desktop.sh"
PETS=${PETS:-20}

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
shown() { xdotool search --onlyvisible --name '^walker-[0-9]+ · Wanderkin$' 2>/dev/null | wc -l; }

# measure LABEL PACKS_DIR [distinct]
measure() {
  local label=$1 packs=$2
  # A server of its own: one that has held other pictures keeps their room and would grow less.
  start_desktop
  local server=$bench_server manager=$bench_manager
  [[ -f $packs/pet-$((PETS - 1)).zip ]] ||
    { mkdir -p "$packs"; "$BUILD/bench/pet_packs" "$packs" "$PETS" 48 256 40 ${3:-}; }
  fresh_user "empty-$label"
  "$MEADOW" > /dev/null 2>&1 &
  local empty=$!
  started "$empty"
  until_ 20 "meadow showed no library window" shown_titled "Wanderkin · .*"
  until_ 20 "meadow's listing did not end" idle "$empty"
  # Its size once it has sat idle for a moment, as the size with pets is taken.
  sleep 2
  local base serverBase
  base=$(rss "$empty")
  serverBase=$(rss "$server")
  kill "$empty"
  wait "$empty" 2>/dev/null || true

  fresh_user "full-$label"
  "$MEADOW" "$packs"/pet-*.zip > /dev/null 2>&1 &
  local full=$!
  started "$full"
  until_ 60 "not all $PETS pets showed" eval '(($(shown) >= PETS))'
  # Long enough for every walk frame to have shown once: the size is taken after a period of
  # walking, not at a condition.
  sleep 10
  local all serverAll
  all=$(rss "$full")
  serverAll=$(rss "$server")
  kill "$full"
  wait "$full" 2>/dev/null || true
  awk -v l="$label" -v b="$base" -v a="$all" -v n="$PETS" -v sb="$serverBase" -v sa="$serverAll" 'BEGIN {
    printf "%s:\n", l
    printf "  meadow RSS: %.1f MiB with no pet, %.1f MiB with %d; %.2f MiB per pet\n",
      b / 1024, a / 1024, n, (a - b) / 1024 / n
    printf "  X server RSS: %.1f MiB, then %.1f MiB; %.2f MiB per pet\n",
      sb / 1024, sa / 1024, (sa - sb) / 1024 / n
    printf "  together: %.2f MiB per pet\n", (a - b + sa - sb) / 1024 / n }'
  kill "$manager" "$server"
  wait "$manager" "$server" 2>/dev/null || true
}

measure "sprites of four drawings" "$BUILD/bench/pets-$PETS-40"
measure "48 drawings of their own" "$BUILD/bench/pets-$PETS-40-distinct" distinct
