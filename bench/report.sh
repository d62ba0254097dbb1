#!/usr/bin/env bash
# Every figure of the speed and memory targets, each from one run of its benchmark, and at the end
# all of them side by side with their targets (about 30 minutes, on an otherwise idle machine):
#
#   bench/report.sh               BUILD=build-release, SHARED=../shared/bench (the reference harness)
#
# kennel against the standard tools (the shared harness); the pet loop's CPU against bare Qt
# windows (shared pet-loop/cpu.py: ten pets at Tick 40 without and with a compositor, at Tick 16,
# fifty pets); memory per pet (pet-memory.sh); open-to-screen times (load-time.sh); fifty pets at a
# desktop (many-pets.sh: a new window's time to show, memory while loading, CPU shares); ten pets
# in headless Wayland sessions (wayland-pets.sh). Each benchmark's own output is printed as it runs.
set -euo pipefail
root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$root/build-release}
[[ $BUILD = /* ]] || BUILD=$root/$BUILD
SHARED=${SHARED:-$root/../shared/bench}
[[ -x $SHARED/run.sh && -x $SHARED/pet-loop/cpu.py ]] ||
  { echo "report.sh: no reference harness at $SHARED (set SHARED)" >&2; exit 1; }
[[ -x $BUILD/bin/kennel && -x $BUILD/bin/meadow ]] ||
  { echo "report.sh: no kennel or meadow in $BUILD/bin (build the release preset first)" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf -- "$out"' EXIT
step() { echo; echo "== $1"; }

step "kennel against the standard tools"
KENNEL=$BUILD/bin/kennel "$SHARED/run.sh" | tee "$out/kennel.txt"

pets() { env BUILD="$BUILD" PETS="$1" "$root/bench/ten-pets.sh" "${@:2}"; }
pets 10 --prepare 40
pets 10 --prepare 16
pets 50 --prepare 40
cpu() {
  local name=$1
  shift
  step "pet loop: $name"
  "$SHARED/pet-loop/cpu.py" --rounds 5 --repaint 4 "$@" | tee "$out/$name.txt"
}
cpu "ten pets, Tick 40" --tick 40 -- env BUILD="$BUILD" PETS=10 "$root/bench/ten-pets.sh" 40
cpu "ten pets, Tick 40, compositor" --tick 40 --compositor -- \
  env BUILD="$BUILD" PETS=10 "$root/bench/ten-pets.sh" 40
cpu "ten pets, Tick 16" --tick 16 -- env BUILD="$BUILD" PETS=10 "$root/bench/ten-pets.sh" 16
cpu "fifty pets, Tick 40" --tick 40 --pets 50 -- \
  env BUILD="$BUILD" PETS=50 "$root/bench/ten-pets.sh" 40

step "memory per pet"
BUILD=$BUILD "$root/bench/pet-memory.sh" | tee "$out/memory.txt"
step "open to screen"
BUILD=$BUILD PACKS=typical "$root/bench/load-time.sh" | tee "$out/load.txt"
step "fifty pets at a desktop"
BUILD=$BUILD "$root/bench/many-pets.sh" | tee "$out/many.txt"
step "ten pets in a Wayland session"
BUILD=$BUILD "$root/bench/wayland-pets.sh" | tee "$out/wayland.txt"

# The figures, read back from what the benchmarks printed.
with_server() { sed -n 's/.*with server \([0-9.]*\)$/\1/p' "$out/$1.txt" | tail -n1; }
# A field of the harness's conversion table for PRESET and OP: 12 is tool/limit, 15 the tool's
# resident MiB (its headers hold spaces, its cells none).
kennel_field() {
  awk -v preset="$1" -v op="$2" -v field="$3" '
    /tool\/limit/ { table = 1; next }
    table && $1 == preset && $2 == op { print $field; exit }' "$out/kennel.txt"
}
start_ms() { sed -n "s/.*$1 \([0-9.]*\).*/\1/p" "$out/kennel.txt" | head -n1; }
refused=$(start_ms "tool, refused command")
true_ms=$(start_ms "true")
together() { sed -n 's/.*together: \([0-9.]*\) MiB.*/\1/p' "$out/memory.txt" | sed -n "$1p"; }
load_column() { awk -v c="$1" '$1 == "typical" { print $c }' "$out/load.txt"; }
# Column $2 of many-pets.sh's row for desktop $1.
many() { awk -v wm="$1" -v c="$2" '$1 == wm { print $c }' "$out/many.txt"; }
# What compositor $1's session cost with the pets shown in way $2, in per cent of a core.
wayland() { awk -v c="$1" -v w="$2" '$1 == c && $2 == w { sub(/%$/, "", $8); print $8 }' \
  "$out/wayland.txt"; }
# The list table's row: "list", the library ("1000 saved", two fields), ..., tool/limit ninth.
list_ratio() { awk '$1 == "list" && $2 ~ /^[0-9]+$/ { print $9 }' "$out/kennel.txt"; }

step "every figure, side by side"
{
  printf 'what\tmeasured\ttarget\n'
  printf 'ten pets, Tick 40, with server and window manager, / floor (--repaint 4)\t%sx\t<= 1.10x\n' \
    "$(with_server "ten pets, Tick 40")"
  printf 'the same with a compositor, all counted\t%sx\t<= 0.60x\n' \
    "$(with_server "ten pets, Tick 40, compositor")"
  printf 'ten pets, Tick 16, with server, / floor (--repaint 4)\t%sx\t<= 1.10x\n' \
    "$(with_server "ten pets, Tick 16")"
  printf 'fifty pets, Tick 40, with server, / floor (--repaint 4)\t%sx\t<= 1.10x\n' \
    "$(with_server "fifty pets, Tick 40")"
  printf 'memory per typical pet, meadow + X server (sprites of four drawings)\t%s MiB\t<= 5 MiB\n' \
    "$(together 1)"
  printf 'memory per typical pet, meadow + X server (48 drawings of their own)\t%s MiB\t<= 5 MiB\n' \
    "$(together 2)"
  printf 'open to screen, typical pack, no meadow running\t%s ms\t<= 150 ms\n' "$(load_column 2)"
  printf 'open to screen, typical pack, handed to a running meadow\t%s ms\t<= 100 ms\n' \
    "$(load_column 4)"
  printf 'fifty pets at a desktop (openbox, 1920x1080): X server, window manager, meadow\t%s %%, %s %%, %s %% of a core\t<= 26 %% (X server)\n' \
    "$(many openbox 6)" "$(many openbox 7)" "$(many openbox 8)"
  printf 'a new window shown while fifty pets walk, openbox (bare desktop)\t%s ms (%s ms)\t<= 100 ms\n' \
    "$(many openbox 3)" "$(many openbox 2)"
  printf 'the same under xfwm4 with its compositor (bare desktop)\t%s ms (%s ms)\t<= 80 ms\n' \
    "$(many xfwm4 3)" "$(many xfwm4 2)"
  for wm in openbox xfwm4; do
    printf 'meadow resident while loading fifty pets, %s: peak, then settled\t%s MiB, %s MiB\t<= 160 MiB\n' \
      "$wm" "$(many "$wm" 4)" "$(many "$wm" 5)"
  done
  for compositor in sway kwin; do
    printf 'ten pets in a Wayland session, %s: layer surfaces, then through XWayland\t%s %%, %s %% of a core\t<= XWayland\n' \
      "$compositor" "$(wayland "$compositor" layers)" "$(wayland "$compositor" xwayland)"
  done
  printf 'kennel list, 1,000 saved characters, / limit\t%s\t<= 0.5x\n' "$(list_ratio)"
  printf 'kennel import, small pack, / limit\t%s\t<= 0.5x\n' \
    "$(kennel_field small import 12)"
  printf 'kennel start, refused command, / true\t%sx (%s / %s ms)\t<= 1.5x\n' \
    "$(awk -v a="$refused" -v b="$true_ms" 'BEGIN { printf "%.2f", a / b }')" "$refused" "$true_ms"
  for preset in typical max; do
    printf 'kennel import, %s pack, / limit (resident)\t%s (%s MiB)\t<= 0.45x (<= 64 MiB)\n' \
      "$preset" "$(kennel_field "$preset" import 12)" "$(kennel_field "$preset" import 15)"
  done
} | column -t -s $'\t'
