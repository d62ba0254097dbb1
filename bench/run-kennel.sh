#!/usr/bin/env bash
# Times kennel's import, saved and list against the same work done by standard tools on the same
# bytes, the two measured in alternating order within one run (A B, then B A, ...), and prints the
# medians and the median of the per-round ratios.
#
#   bench/run-kennel.sh
#
# The standard tools' work, counted with every process start:
#   import   cp PACK into the library, sha256sum the copy, unzip -p | base64 -w0 > /dev/null
#   saved    sha256sum the stored archive, unzip -p | base64 -w0 > /dev/null
#   list     ls the library, then read every label file (head)
#
# Settings (environment):
#   KENNEL=build/bin/kennel          the tool under test
#   MAKE_PACKS=build/bench/make_packs the fixture generator
#   ROUNDS=7                         measured rounds per case, after one warm-up round
#   PACKS="small typical max"        packs to time import and saved on
#   BENCH_TMP=dir                    where the scratch directory goes (default TMPDIR or /tmp)
set -euo pipefail
# kennel keeps its library under XDG_DATA_HOME when it is set: the fresh HOMEs here are the whole
# of a run's world only without it.
unset XDG_DATA_HOME

root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
KENNEL=${KENNEL:-$root/build/bin/kennel}
MAKE_PACKS=${MAKE_PACKS:-$root/build/bench/make_packs}
ROUNDS=${ROUNDS:-7}
PACKS=${PACKS:-small typical max}

die() { echo "run-kennel.sh: $*" >&2; exit 1; }
for tool in sha256sum unzip base64 cp ls head awk sort; do
  command -v "$tool" > /dev/null || die "$tool is needed (scripts/setup.sh installs it)"
done
[[ -x $KENNEL ]] || die "no kennel at $KENNEL (build first, or set KENNEL)"
[[ -x $MAKE_PACKS ]] || die "no make_packs at $MAKE_PACKS (build first, or set MAKE_PACKS)"
[[ $ROUNDS =~ ^[1-9][0-9]*$ ]] || die "ROUNDS must be a positive number"
rss=0
[[ -x /usr/bin/time ]] && rss=1

work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/kennel-bench.XXXXXX")
trap 'rm -rf -- "$work"' EXIT

echo "# $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "# $ROUNDS rounds after a warm-up, alternating kennel and the standard tools"
"$MAKE_PACKS" "$work" | sed 's/^/# /'

# kennel creates its library on every run; ask it where rather than guess the application id.
libraryOf() {
  HOME=$1 "$KENNEL" list > /dev/null
  find "$1" -type d -name characters -print -quit
}
home=$work/home
library=$(libraryOf "$home")
listHome=$work/list-home
listLibrary=$(libraryOf "$listHome")
find "$work/library" -maxdepth 1 -type f -exec mv -t "$listLibrary" -- {} +
labels=$(find "$listLibrary" -name '*.name' | wc -l)

# microseconds since the epoch, without starting a process
now() { local t=$EPOCHREALTIME; REPLY=$((10#${t/./})); }

# Runs a command with its output discarded (after flushing dirty pages, untimed); REPLY is the
# wall time in microseconds.
timed() {
  sync
  local start
  now; start=$REPLY
  "$@" > /dev/null
  now; REPLY=$((REPLY - start))
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

toolsImport() {
  cp -- "$1" "$library/copy.zip"
  sha256sum -- "$library/copy.zip"
  unzip -p -- "$library/copy.zip" | base64 -w0
}
toolsSaved() {
  sha256sum -- "$1"
  unzip -p -- "$1" | base64 -w0
}
toolsList() {
  ls -- "$listLibrary"
  # head reads a small file faster than cat, which sets up a large buffer for each one
  head -q -c 65536 -- "$listLibrary"/*.name
}
# kennel HOME ARGUMENTS...
kennel() {
  local h=$1
  shift
  HOME=$h "$KENNEL" "$@"
}

rows=()
# bench NAME HOME KENNEL-ARGUMENTS... -- TOOLS-COMMAND...: one table row. Kennel is left out (a
# line under the row says why) when its check failed: NAME then carries a reason after a tab.
bench() {
  local name=$1 reason=""
  shift
  [[ $name == *$'\t'* ]] && { reason=${name#*$'\t'}; name=${name%%$'\t'*}; }
  local home=$1 kennel=() tools=()
  shift
  kennel=(kennel "$home")
  while [[ $1 != -- ]]; do kennel+=("$1"); shift; done
  shift
  tools=("$@")
  local k=() t=() ratios=() round
  for ((round = 0; round <= ROUNDS; ++round)); do
    local kt=0 tt
    if ((round % 2 == 0)); then
      [[ -z $reason ]] && { timed "${kennel[@]}"; kt=$REPLY; }
      timed "${tools[@]}"; tt=$REPLY
    else
      timed "${tools[@]}"; tt=$REPLY
      [[ -z $reason ]] && { timed "${kennel[@]}"; kt=$REPLY; }
    fi
    ((round == 0)) && continue  # warm-up
    t+=("$tt")
    if [[ -z $reason ]]; then
      k+=("$kt")
      ratios+=("$(awk -v a="$kt" -v b="$tt" 'BEGIN { print a / b }')")
    fi
  done
  local tm km="-" ratio="-" peak="-"
  tm=$(awk -v v="$(median "${t[@]}")" 'BEGIN { printf "%.1f", v / 1000 }')
  if [[ -z $reason ]]; then
    km=$(awk -v v="$(median "${k[@]}")" 'BEGIN { printf "%.1f", v / 1000 }')
    ratio=$(awk -v v="$(median "${ratios[@]}")" 'BEGIN { printf "%.2fx", v }')
    if ((rss)); then
      HOME=$home /usr/bin/time -f %M -o "$work/rss" "$KENNEL" "${kennel[@]:2}" > /dev/null
      peak=$(awk '{ printf "%.1f MiB", $1 / 1024 }' "$work/rss")
    fi
  fi
  rows+=("$(printf '%-16s %10s %10s %13s %16s' "$name" "$km" "$tm" "$ratio" "$peak")")
  [[ -n $reason ]] && rows+=("    kennel not timed: $reason")
  return 0
}

# Each output is checked before it is timed: a fast wrong answer measures nothing.
for pack in $PACKS; do
  file=$work/$pack.zip
  [[ -f $file ]] || die "make_packs wrote no $pack.zip"
  hash=$(sha256sum -- "$file" | cut -d' ' -f1)
  importNote="" savedNote=""
  if ! kennel "$home" import "$file" > "$work/import.json" 2> "$work/err"; then
    importNote="import refused the pack: $(head -c 200 "$work/err")"
    savedNote="nothing was stored"
  elif ! grep -q "\"Hash\":\"$hash\"" "$work/import.json"; then
    importNote="import printed no Hash $hash"
    savedNote=$importNote
  elif ! kennel "$home" saved "$hash" > "$work/saved.json" 2> "$work/err"; then
    savedNote="saved failed: $(head -c 200 "$work/err")"
  elif ! cmp -s "$work/import.json" "$work/saved.json"; then
    savedNote="saved printed other bytes than import"
  fi
  bench "import $pack${importNote:+$'\t'$importNote}" "$home" import "$file" -- toolsImport "$file"
  [[ -f $library/$hash.zip ]] || cp -- "$file" "$library/$hash.zip"
  bench "saved $pack${savedNote:+$'\t'$savedNote}" "$home" saved "$hash" -- \
    toolsSaved "$library/$hash.zip"
done

listNote=""
if ! kennel "$listHome" list > "$work/list.json" 2> "$work/err"; then
  listNote="list failed: $(head -c 200 "$work/err")"
elif [[ $(grep -o '"Hash":' "$work/list.json" | wc -l) -ne $labels ]]; then
  listNote="list did not name all $labels characters"
fi
bench "list $labels${listNote:+$'\t'$listNote}" "$listHome" list -- toolsList

printf '\n%-16s %10s %10s %13s %16s\n' case "kennel ms" "tools ms" "kennel/tools" "kennel peak RSS"
printf '%s\n' "${rows[@]}"
