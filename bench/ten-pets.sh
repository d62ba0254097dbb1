#!/usr/bin/env bash
# One meadow with ten walking pets of the typical size (48 sprites of 256 x 256) at the given
# tick, under a fresh HOME on $DISPLAY, until it is ended; the command for the pet-loop CPU bench:
#
#   bench/ten-pets.sh --prepare 40      make the packs once (they take longer than cpu.py waits)
#   /work/shared/bench/pet-loop/cpu.py --tick 40 -- bench/ten-pets.sh 40
#
# PETS=10 sets the number of pets; the packs live in build-release/bench/pets-<PETS>-<TICK>.
set -euo pipefail
# kennel keeps its library under XDG_DATA_HOME when it is set: the fresh HOMEs here are the whole
# of a run's world only without it.
unset XDG_DATA_HOME
prepare=0
[[ ${1:-} == --prepare ]] && { prepare=1; shift; }
tick=${1:?usage: ten-pets.sh [--prepare] TICK_MS}
PETS=${PETS:-10}
root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$root/build-release}
packs=$BUILD/bench/pets-$PETS-$tick
if [[ ! -f $packs/pet-$((PETS - 1)).zip ]]; then
  mkdir -p "$packs"
  "$BUILD/bench/pet_packs" "$packs" "$PETS" 48 256 "$tick"
fi
((prepare)) && exit 0

work=$(mktemp -d)
meadow=""
finish() {
  [[ -n $meadow ]] && { kill "$meadow" 2>/dev/null || true; wait "$meadow" 2>/dev/null || true; }
  rm -rf -- "$work"
}
trap finish EXIT
trap 'exit 0' INT TERM
export HOME=$work/home XDG_RUNTIME_DIR=$work/run
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
"$BUILD/bin/meadow" "$packs"/pet-*.zip &
meadow=$!
wait "$meadow"
