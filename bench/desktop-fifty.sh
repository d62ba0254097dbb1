#!/usr/bin/env bash
# What fifty walking pets cost the desktop they walk on: on a private 1920x1080 X server with a
# window manager, meadow with fifty typical pets (48 sprites of 256 x 256, Tick 40), and over
# SECONDS the share of one core that the X server, the window manager and meadow each take; then
# how long another program's new window takes to be viewable, with the pets walking and, first,
# with none.
#
#   bench/desktop-fifty.sh        BUILD=build-release, PETS=50, SECONDS_=20, ROUNDS=7,
#                                 WM=openbox (or xfwm4, with its compositor), COMPOSITOR=xcompmgr
#                                 to run one beside a window manager that has none
set -euo pipefail
# kennel keeps its library under XDG_DATA_HOME when it is set: the fresh HOMEs here are the whole
# of a run's world only without it.
unset XDG_DATA_HOME
source "$(dirname -- "${BASH_SOURCE[0]}")/desktop.sh"
PETS=${PETS:-50}
SECONDS_=${SECONDS_:-20}
ROUNDS=${ROUNDS:-7}
WM=${WM:-openbox}
COMPOSITOR=${COMPOSITOR:-}
packs=$BUILD/bench/pets-$PETS-40
[[ -f $packs/pet-$((PETS - 1)).zip ]] ||
  { mkdir -p "$packs"; "$BUILD/bench/pet_packs" "$packs" "$PETS" 48 256 40; }

trap 'echo "desktop-fifty.sh: line $LINENO failed" >&2' ERR

# CPU seconds (user + system) of the processes of process group $1 so far, with those of their
# children that ended and were waited for (the X server's keymap compiler, meadow's kennel runs),
# so that a process ending meanwhile takes nothing away.
group_cpu() {
  local hz
  hz=$(getconf CLK_TCK)
  awk -v g="$1" -v hz="$hz" '{
      sub(/^.*\) /, "")  # past the command name, which may hold spaces
      # Fields 5 and 14 to 17 of stat: the group; user, system, and the same of waited children.
      if ($3 == g) t += $12 + $13 + $14 + $15
    } END { printf "%.3f", t / hz }' /proc/[0-9]*/stat 2>/dev/null || true  # some end meanwhile
}
now() { awk '{ print $1 }' /proc/uptime; }
shown() { xdotool search --onlyvisible --name '^walker-[0-9]+ · Wanderkin$' 2>/dev/null | wc -l; }

# The desktop, each part in a process group of its own so that its helpers count with it.
display=$(mktemp "$work/display.XXXXXX")
setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$display" 2>/dev/null &
server=$!
started "$server"
until_ 20 "Xvfb did not start" test -s "$display"
export DISPLAY=":$(head -n1 "$display")"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
case $WM in
  openbox) setsid openbox --sm-disable >/dev/null 2>&1 & ;;
  xfwm4)
    GSETTINGS_BACKEND=memory setsid dbus-run-session -- xfwm4 --compositor=on \
      --sm-client-disable >/dev/null 2>&1 &
    ;;
  *) echo "WM=$WM: openbox or xfwm4" >&2; exit 1 ;;
esac
manager=$!
started "$manager"
until_ 30 "$WM did not start" wm_ready
if [[ -n $COMPOSITOR ]]; then
  setsid "$COMPOSITOR" >/dev/null 2>&1 &
  started $!
fi
sleep 1

# Milliseconds to another program's window, the median of ROUNDS after a warm-up.
map_ms() {
  local times=()
  for ((round = 0; round <= ROUNDS; ++round)); do
    local ms
    ms=$("$BUILD/bench/map_wait" another sh -c 'exec xmessage -title another -geometry +600+300 another 2>/dev/null')
    ((round == 0)) || times+=("$ms")
  done
  median "${times[@]}"
}
alone=$(map_ms)

fresh_user pets
setsid "$MEADOW" "$packs"/pet-*.zip >/dev/null 2>&1 &
meadow=$!
started "$meadow"
until_ 120 "not all $PETS pets showed" eval '(($(shown) >= PETS))'
until_ 60 "meadow's loading did not end" idle "$meadow"
sleep 5

t0=$(now) x0=$(group_cpu "$server") w0=$(group_cpu "$manager") m0=$(group_cpu "$meadow")
if [[ -n ${PERF:-} ]]; then
  perf record -g -o "$PERF" -p "$(pgrep -s "$server" -x Xvfb | head -n1),$(pgrep -s "$meadow" | paste -sd,)" -- sleep "$SECONDS_" \
    >/dev/null 2>&1
else
  sleep "$SECONDS_"
fi
t1=$(now) x1=$(group_cpu "$server") w1=$(group_cpu "$manager") m1=$(group_cpu "$meadow")
loaded=$(map_ms)
((($(shown) >= PETS))) || { echo "pets went away meanwhile" >&2; exit 1; }

share() { awk -v a="$1" -v b="$2" -v t0="$t0" -v t1="$t1" 'BEGIN {
  printf "%.1f", 100 * (b - a) / (t1 - t0) }'; }
printf '%s, %d pets, %s s: X server %s %%, %s %s %%, meadow %s %% of a core\n' \
  "$WM${COMPOSITOR:+ + $COMPOSITOR}" "$PETS" "$SECONDS_" "$(share "$x0" "$x1")" "$WM" \
  "$(share "$w0" "$w1")" "$(share "$m0" "$m1")"
printf 'another window viewable: %s ms with no pet, %s ms with %d walking\n' "$alone" "$loaded" \
  "$PETS"
