#!/usr/bin/env bash
# The end-to-end cases on every desktop this machine can make:
#   matrix.sh [--quick] [--jobs N] [--build DIR] [CASE...]
# runs run.sh's CASEs (by default those main/tests/CMakeLists.txt gives it) for every window
# manager that is installed, at scales 1 and 2, on one screen and on two, each run on an X server
# of its own; prints one line per run and ends with a table and "matrix: N passed, N failed,
# N skipped", exiting 1 when any run failed. --quick is the part for CI: openbox, and xfwm4 with
# its own compositor, at both scales on both layouts (but openbox at scale 1 on one screen, where
# the test suite runs its cases itself). Runs of different desktops go side by side,
# N at a time (2 unless told). The environment names the programs as for run.sh (MEADOW, PROBE,
# MAKEPACK, LABELS, ARTIFACTS); --build DIR names them as that build directory has them.
# A run that exits with 77 was skipped (the case says why); each run's output is kept in
# $ARTIFACTS/matrix/WM-SCALE-SCREENS/CASE.log, beside its screenshots.
set -euo pipefail

# Read whole before anything runs: the file may be edited while a long matrix goes on.
{
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: matrix.sh [--quick] [--jobs N] [--build DIR] [CASE...]"
quick=no jobs=2 timeout=90
cases=()
while (($#)); do
  case $1 in
    --quick) quick=yes ;;
    --jobs)
      [[ ${2:-} =~ ^[1-9][0-9]*$ ]] || { echo "$usage" >&2; exit 2; }
      jobs=$2
      shift
      ;;
    --build)
      [[ -d ${2:-} ]] || { echo "matrix.sh: --build needs a build directory" >&2; exit 2; }
      build=$(cd "$2" && pwd)
      export MEADOW=$build/bin/meadow PROBE=$build/main/tests/probe \
        MAKEPACK=$build/main/tests/makepack LABELS=$build/share/wanderkin/labels.json \
        ARTIFACTS=$build/main/tests/e2e
      shift
      ;;
    -*) echo "$usage" >&2; exit 2 ;;
    *) cases+=("$1") ;;
  esac
  shift
done

for name in MEADOW PROBE MAKEPACK LABELS; do
  [[ -n ${!name:-} && -e ${!name} ]] || {
    echo "matrix.sh: $name must name an existing file (or give --build DIR)" >&2
    exit 2
  }
done
[[ -n ${ARTIFACTS:-} ]] || { echo "matrix.sh: ARTIFACTS must name a directory" >&2; exit 2; }

workers=()
stop() {
  for worker in "${workers[@]}"; do
    # The worker's run (timeout and run.sh under it) ends its own desktop when told to.
    # shellcheck disable=SC2046  # pids are words
    kill $(ps -o pid= --ppid "$worker" 2>/dev/null) "$worker" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$results"
}
results=$(mktemp -d)
trap stop EXIT
trap 'exit 130' INT TERM
# The runs use the scripts as they were when the matrix started, edited meanwhile or not.
snapshot=$results/e2e
mkdir "$snapshot"
cp -R "$here/run.sh" "$here/desktop.sh" "$snapshot/"
[[ ! -d $here/cases ]] || cp -R "$here/cases" "$snapshot/"
for file in "$snapshot"/*.sh "$snapshot"/cases/*.sh; do
  [[ ! -e $file ]] || bash -n "$file" ||
    { echo "matrix.sh: ${file#"$snapshot/"} does not parse" >&2; exit 2; }
done

# The body of case_$1 in run.sh or cases/*.sh, empty when there is none.
body_of() {
  local files=("$snapshot/run.sh")
  for file in "$snapshot"/cases/*.sh; do [[ -e $file ]] && files+=("$file"); done
  awk -v name="case_$1() {" '$0 == name {on = 1} on {print} on && /^}/ {exit}' "${files[@]}"
}

if ((${#cases[@]} == 0)); then
  read -ra cases <<<"$(sed -n 's/^ *foreach(case \(.*\))$/\1/p' "$here/../CMakeLists.txt")"
  ((${#cases[@]})) || { echo "matrix.sh: no cases found in main/tests/CMakeLists.txt" >&2; exit 2; }
fi
for case in "${cases[@]}"; do
  [[ -n $(body_of "$case") ]] || { echo "matrix.sh: no case named $case" >&2; exit 2; }
done

source "$snapshot/desktop.sh"
if [[ $quick == yes ]]; then wms=(openbox xfwm4); else wms=("${desktop_wms[@]}"); fi
missing=()
usable=()
for wm in "${wms[@]}"; do
  if desktop_available "$wm"; then usable+=("$wm"); else missing+=("$wm"); fi
done
((${#missing[@]} == 0)) || echo "not installed, left out: ${missing[*]}"
((${#usable[@]})) || { echo "matrix.sh: none of ${wms[*]} is installed" >&2; exit 1; }

# Every desktop, and the cases that run on it: a case without a desktop runs once, and a case
# that sets its own screens only with those.
desktops=()
for wm in "${usable[@]}"; do
  for scale in 1 2; do
    for screens in one two; do
      # openbox at scale 1 on one screen is where the test suite runs every case anyway.
      [[ $quick == yes && "$wm $scale $screens" == "openbox 1 one" ]] && continue
      desktops+=("$wm $scale $screens")
    done
  done
done
declare -A runs_on=()
first=yes
for desktop in "${desktops[@]}"; do
  read -r wm scale screens <<<"$desktop"
  list=""
  for case in "${cases[@]}"; do
    body=$(body_of "$case")
    if ! grep -q start_desktop <<<"$body"; then
      [[ $first == yes ]] || continue
    elif [[ $body =~ E2E_SCREENS=([a-z]+) ]]; then
      [[ ${BASH_REMATCH[1]} == "$screens" ]] || continue
    fi
    list+="$case "
  done
  runs_on[$desktop]=$list
  first=no
done


# run_desktop WM SCALE SCREENS CASE...: the cases one after another on that desktop, each on its
# own X server; a line per run in $results.
run_desktop() {
  local wm=$1 scale=$2 screens=$3 name="$1-$2-$3" case status line started
  shift 3
  local dir="$ARTIFACTS/matrix/$name"
  mkdir -p "$dir"
  for case; do
    started=$SECONDS
    status=0
    E2E_WM=$wm E2E_SCALE=$scale E2E_SCREENS=$screens ARTIFACTS=$dir \
      timeout --kill-after=10 "$timeout" "$snapshot/run.sh" "$case" >"$dir/$case.log" 2>&1 ||
      status=$?
    case $status in
      0) line="ok" ;;
      77) line="skip	$(grep -m1 '^skip' "$dir/$case.log" || true)" ;;
      124 | 137)
        line="FAIL	timed out after $timeout s; $(grep -m1 '^FAIL: ' "$dir/$case.log" || true)"
        ;;
      *) line="FAIL	$(grep -m1 '^FAIL: ' "$dir/$case.log" || tail -n1 "$dir/$case.log")" ;;
    esac
    printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$wm" "$scale" "$screens" "$case" "$((SECONDS - started))" \
      "$line" >>"$results/$name"
    printf '%-8s %-5s %-7s %-18s %s\n' "$wm" "$scale" "$screens" "$case" "${line%%	*}"
  done
}

started=$SECONDS
for desktop in "${desktops[@]}"; do
  [[ -n ${runs_on[$desktop]} ]] || continue
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n || true; done
  # shellcheck disable=SC2086  # the cases are words
  run_desktop $desktop ${runs_on[$desktop]} &
  workers+=($!)
done
wait || true

echo
printf '%-8s %-5s %-7s %-18s %5s  %s\n' WM scale screens case secs result
passed=0 failed=0 skipped=0
for desktop in "${desktops[@]}"; do
  file="$results/${desktop// /-}"
  [[ -f $file ]] || continue
  while IFS=$'\t' read -r wm scale screens case secs result why; do
    printf '%-8s %-5s %-7s %-18s %5s  %s\n' "$wm" "$scale" "$screens" "$case" "$secs" \
      "$result${why:+: $(sed 's/^FAIL: //; s/^skip: //' <<<"$why")}"
    case $result in
      ok) ((++passed)) ;;
      skip) ((++skipped)) ;;
      *) ((++failed)) ;;
    esac
  done <"$file"
done
echo "$(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s, $jobs at a time"
echo "matrix: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
exit
}
