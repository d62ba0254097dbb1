#!/usr/bin/env bash
# Builds the libFuzzer targets and runs them side by side, each for the same time.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 1800 seconds, all four targets
# Seeds come from the committed corpora; the sample pack and kennel's output for it are added when
# a dev build has made them. Each target grows its own working corpus in build-fuzz/corpus/<target>
# and logs to build-fuzz/fuzz-<target>.log; a finding is written there as crash-*, leak-* or
# timeout-*, and the script fails when any target does.
set -euo pipefail
# kennel keeps its library under XDG_DATA_HOME when it is set: the fresh HOMEs here are the whole
# of a run's world only without it.
unset XDG_DATA_HOME
cd "$(dirname "$0")/.."
seconds=${1:-1800}
shift || true
targets=("$@")
[[ ${#targets[@]} -gt 0 ]] || targets=(readpack_fuzz manifest_fuzz png_fuzz record_fuzz)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

declare -A seeds=(
  [readpack_fuzz]=tool/fuzz/corpus/readpack
  [manifest_fuzz]=tool/fuzz/corpus/manifest_fuzz
  [png_fuzz]=tool/fuzz/corpus/png_fuzz
  [record_fuzz]=main/fuzz/corpus/record_fuzz
)
declare -A dicts=([manifest_fuzz]=tool/fuzz/manifest_fuzz.dict [record_fuzz]=main/fuzz/record_fuzz.dict)

sample=build/share/wanderkin/examples/pip.zip
out=build-fuzz
pids=()
for target in "${targets[@]}"; do
  corpus=$out/corpus/$target
  mkdir -p "$corpus" "$out/findings/$target"
  cp "${seeds[$target]}"/* "$corpus"/
  if [[ -f $sample && -x build/bin/kennel ]]; then
    case $target in
      readpack_fuzz) cp "$sample" "$corpus"/pip.zip ;;
      record_fuzz)
        home=$(mktemp -d)
        HOME=$home build/bin/kennel import "$sample" >"$corpus"/pip.json || true
        HOME=$home build/bin/kennel list >"$corpus"/pip-list.json || true
        rm -rf "$home"
        ;;
      png_fuzz) unzip -o -q -j "$sample" 'images/*' -d "$corpus" || true ;;
    esac
  fi
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$out/findings/$target/")
  [[ -n ${dicts[$target]:-} ]] && options+=(-dict="${dicts[$target]}")
  "$out/bin/$target" "${options[@]}" "$corpus" >"$out/fuzz-$target.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!pids[@]}"; do
  if ! wait "${pids[$i]}"; then
    echo "${targets[$i]}: finding, see $out/fuzz-${targets[$i]}.log" >&2
    status=1
  fi
done
for target in "${targets[@]}"; do
  echo "$target: $(grep -E '^(#[0-9]+.*DONE|stat::)' "$out/fuzz-$target.log" | tr '\n' ' ')"
done
exit $status
