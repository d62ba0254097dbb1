#!/usr/bin/env bash
# What ten walking pets of the typical size (48 sprites of 256 x 256, tick 40) cost a headless
# Wayland session, as layer surfaces and through XWayland, in sway and in KWin: the CPU of the
# compositor, its XWayland and meadow, in per cent of a core, each the median of several rounds
# once the pets have settled. The sessions are the end-to-end cases' (main/tests/e2e/wayland,
# its `cost` case), run as nobody when run as root.
#
#   bench/wayland-pets.sh            ROUNDS=3 SECONDS_EACH=20 PETS=10 TICK=40 BUILD=build-release
#   bench/wayland-pets.sh sway       one compositor only
set -euo pipefail
unset XDG_DATA_HOME
root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$root/build-release}
[[ $BUILD = /* ]] || BUILD=$root/$BUILD
PETS=${PETS:-10} TICK=${TICK:-40}
[[ -x $BUILD/bin/meadow ]] || { echo "no meadow in $BUILD/bin (build first, or set BUILD)" >&2; exit 1; }
packs=$BUILD/bench/pets-$PETS-$TICK
PETS=$PETS "$root/bench/ten-pets.sh" --prepare "$TICK"

compositors=("$@")
((${#compositors[@]})) || compositors=(sway kwin)
for compositor in "${compositors[@]}"; do
  for way in layers xwayland; do
    status=0
    said=$(COST_PACKS=$packs COST_WAY=$way COST_ROUNDS=${ROUNDS:-3} \
      COST_SECONDS=${SECONDS_EACH:-20} COST_SETTLE=${SETTLE:-8} MEADOW=$BUILD/bin/meadow \
      MAKEPACK=$BUILD/main/tests/makepack \
      "$root/main/tests/e2e/wayland/run.sh" "$compositor" cost 2>&1) || status=$?
    line=$(grep '^cost: ' <<<"$said" || true)
    if [[ $status != 0 || -z $line ]]; then
      echo "$compositor $way: no figures (status $status)"
      tail -n 8 <<<"$said" | sed 's/^/  /'
      continue
    fi
    read -r _ _ _ c _ x _ m _ t <<<"$line"
    printf '%-5s %-9s compositor + meadow + Xwayland %5.1f%% of a core' "$compositor" "$way" "$t"
    printf ' (compositor %s, Xwayland %s, meadow %s)\n' "$c" "$x" "$m"
    if [[ -n ${VERBOSE:-} ]]; then grep "^rounds: " <<<"$said" | sed "s/^/  /"; fi
  done
done
