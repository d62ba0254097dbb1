#!/usr/bin/env bash
# Fifty walking pets at a desktop: Xvfb at 1920 x 1080 with openbox (no compositor), then with
# xfwm4 and its compositor, and fifty typical characters (48 sprites of 256 x 256, Tick 40). For
# each desktop:
# - how soon another program's new window shows (bench/new_window under map_wait), on the bare
#   desktop and while the pets walk (medians of ROUNDS);
# - meadow's peak resident memory while it loads them all, and its resident memory once they have
#   walked for a while;
# - the X server's, the window manager's and meadow's share of a core while they walk.
#
#   bench/many-pets.sh            PETS=50, ROUNDS=5, SECONDS_=20, WMS="openbox xfwm4",
#                                 BUILD=build-release
set -euo pipefail
# kennel keeps its library under XDG_DATA_HOME when it is set: the fresh HOMEs here are the whole
# of a run's world only without it.
unset XDG_DATA_HOME
source "$(dirname -- "${BASH_SOURCE[0]}")/desktop.sh"
PETS=${PETS:-50}
ROUNDS=${ROUNDS:-5}
SPAN=${SECONDS_:-20}
WMS=${WMS:-openbox xfwm4}
packs=$BUILD/bench/pets-$PETS-40
[[ -f $packs/pet-$((PETS - 1)).zip ]] ||
  { mkdir -p "$packs"; "$BUILD/bench/pet_packs" "$packs" "$PETS" 48 256 40; }

shown() { xdotool search --onlyvisible --name '^walker-[0-9]+ · Wanderkin$' 2>/dev/null | wc -l; }
status_kib() { awk -v f="$2:" '$1 == f { print $2 }' "/proc/$1/status"; }
# The user and system time of process $1 so far, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
new_window_ms() {
  local times=() round
  for ((round = 0; round <= ROUNDS; ++round)); do
    times+=("$("$BUILD/bench/map_wait" "new window" "$BUILD/bench/new_window")")
  done
  median "${times[@]:1}"  # the first is a warm-up
}

hz=$(getconf CLK_TCK)
printf '%-8s %12s %12s %10s %11s %8s %8s %8s\n' desktop "new ms bare" "new ms pets" \
  "peak MiB" "settled MiB" "X %" "wm %" "meadow %"
for wm in $WMS; do
  start_desktop "$wm"
  # xfwm4 starts compositing a moment after it manages the screen.
  [[ $wm == xfwm4 ]] && sleep 2
  fresh_user "$wm"
  bare=$(new_window_ms)
  "$MEADOW" "$packs"/pet-*.zip > /dev/null 2>&1 &
  meadow=$!
  started "$meadow"
  until_ 120 "not all $PETS pets showed under $wm" eval '(($(shown) >= PETS))'
  peak=$(status_kib "$meadow" VmHWM)
  # Every walk frame shown once, and the first second's work done, before anything is counted.
  sleep 5
  pids=("$bench_server" "$bench_manager" "$meadow")
  before=() after=()
  for pid in "${pids[@]}"; do before+=("$(ticks "$pid")"); done
  sleep "$SPAN"
  for pid in "${pids[@]}"; do after+=("$(ticks "$pid")"); done
  settled=$(status_kib "$meadow" VmRSS)
  busy=$(new_window_ms)
  share() { awk -v d=$((after[$1] - before[$1])) -v hz="$hz" -v s="$SPAN" \
    'BEGIN { printf "%.1f", 100 * d / hz / s }'; }
  printf '%-8s %12s %12s %10.0f %11.0f %8s %8s %8s\n' "$wm" "$bare" "$busy" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$settled" 'BEGIN { print k / 1024 }')" "$(share 0)" "$(share 1)" "$(share 2)"
  kill "$meadow" "$bench_manager" "$bench_server" 2>/dev/null || true
  wait "$meadow" "$bench_manager" "$bench_server" 2>/dev/null || true
done
