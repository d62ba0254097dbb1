#!/usr/bin/env bash
# Resident size of meadow with N typical pets on screen (48 sprites of 256 x 256 each) against
# meadow with none (its library window only), on a private X server; and the X server's growth,
# where each pet keeps the pictures it has shown (see main/platform/desktop_linux.cpp):
#
#   bench/pet-memory.sh           PETS=20, BUILD=build-release
set -euo pipefail
source "$(dirname -- "${BASH_SOURCE[0]}")/desktop.sh"
PETS=${PETS:-20}
packs=$BUILD/bench/pets-$PETS-40
[[ -f $packs/pet-$((PETS - 1)).zip ]] ||
  { mkdir -p "$packs"; "$BUILD/bench/pet_packs" "$packs" "$PETS" 48 256 40; }
start_desktop
server=${bench_pids[0]}

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$1/status"; }
shown() { xdotool search --onlyvisible --name '^walker-[0-9]+ · Wanderkin$' 2>/dev/null | wc -l; }

fresh_user empty
"$MEADOW" > /dev/null 2>&1 &
empty=$!
started "$empty"
for _ in $(seq 100); do xdotool search --onlyvisible --name 'Wanderkin' > /dev/null 2>&1 && break; sleep 0.1; done
sleep 2
base=$(rss "$empty")
serverBase=$(rss "$server")
kill "$empty"

fresh_user full
"$MEADOW" "$packs"/pet-*.zip > /dev/null 2>&1 &
full=$!
started "$full"
for _ in $(seq 600); do (($(shown) >= PETS)) && break; sleep 0.1; done
(($(shown) >= PETS)) || { echo "only $(shown) of $PETS pets showed" >&2; exit 1; }
# Long enough for every walk frame to have shown once.
sleep 10
all=$(rss "$full")
serverAll=$(rss "$server")
awk -v b="$base" -v a="$all" -v n="$PETS" -v sb="$serverBase" -v sa="$serverAll" 'BEGIN {
  printf "meadow RSS: %.1f MiB with no pet, %.1f MiB with %d; %.2f MiB per pet\n",
    b / 1024, a / 1024, n, (a - b) / 1024 / n
  printf "X server RSS: %.1f MiB, then %.1f MiB; %.2f MiB per pet\n",
    sb / 1024, sa / 1024, (sa - sb) / 1024 / n }'
