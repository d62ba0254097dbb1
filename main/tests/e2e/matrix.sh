#!/usr/bin/env bash
# The end-to-end cases on every desktop this machine can make:
#   matrix.sh [--quick] [--desktop WM[-SCALE[-SCREENS]]]... [--jobs N] [--build DIR] [CASE...]
# runs run.sh's CASEs (by default those main/tests/CMakeLists.txt gives it) for every window
# manager that is installed, at scales 1 and 2, on one screen and on two, each run on an X server
# of its own; prints one line per run and one per desktop as it finishes, and ends with a table
# and "matrix: N passed, N failed, N skipped", exiting 1 when any run failed. --quick is the part
# for CI: openbox, and xfwm4 with its own compositor, at both scales on both layouts (but openbox
# at scale 1 on one screen, where the test suite runs its cases itself); the test suite runs it
# as one test per desktop. --desktop keeps only the desktops named so (xfwm4, xfwm4-2 or
# xfwm4-2-two; again for more); when none of them can run here the matrix exits 77, skipped.
# Runs go side by side, N at a time (2 unless told). The environment names the programs as for
# run.sh (MEADOW, PROBE, MAKEPACK, LABELS, ARTIFACTS); --build DIR names them as that build
# directory has them. A run that exits with 77 was skipped (the case says why); each run's output
# is kept in $ARTIFACTS/matrix/WM-SCALE-SCREENS/CASE.log, beside its screenshots.
set -euo pipefail

# Read whole before anything runs: the file may be edited while a long matrix goes on.
{
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage="usage: matrix.sh [--quick] [--desktop WM[-SCALE[-SCREENS]]]... [--jobs N] [--build DIR] [CASE...]"
quick=no jobs=2 timeout=90
cases=() chosen=()
while (($#)); do
  case $1 in
    --quick) quick=yes ;;
    --desktop)
      [[ ${2:-} =~ ^[a-z0-9]+(-[12](-(one|two))?)?$ ]] || { echo "$usage" >&2; exit 2; }
      chosen+=("$2")
      shift
      ;;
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

stop() {
  # Only the runs that are still jobs of ours: a pid that was waited for may be somebody else's
  # by now. A run (timeout and run.sh under it) ends its own desktop when told to.
  local worker
  for worker in $(jobs -p); do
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
for name in "${chosen[@]}"; do
  [[ " ${wms[*]} " == *" ${name%%-*} "* ]] ||
    { echo "matrix.sh: --desktop $name: the window manager is not one of ${wms[*]}" >&2; exit 2; }
done

# Every desktop, and the cases that run on it: a case without a desktop runs once, and a case
# that sets its own screens only with those. The lists are made over every window manager, so
# that a desktop gets the same cases whichever others are installed or chosen.
desktops=()
for wm in "${wms[@]}"; do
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

# The desktops asked for, of those that can run here.
picked=() missing=()
for desktop in "${desktops[@]}"; do
  name=${desktop// /-}
  if ((${#chosen[@]})); then
    wanted=no
    for pattern in "${chosen[@]}"; do
      [[ $name == "$pattern" || $name == "$pattern"-* ]] && wanted=yes
    done
    [[ $wanted == yes ]] || continue
  fi
  wm=${desktop%% *}
  if desktop_available "$wm"; then
    picked+=("$desktop")
  elif [[ " ${missing[*]} " != *" $wm "* ]]; then
    missing+=("$wm")
  fi
done
((${#chosen[@]} == 0 || ${#picked[@]} + ${#missing[@]})) ||
  { echo "matrix.sh: no desktop of the matrix is named ${chosen[*]}" >&2; exit 2; }
((${#missing[@]} == 0)) || echo "not installed, left out: ${missing[*]}"
if ((${#picked[@]} == 0)); then
  ((${#chosen[@]})) && { echo "skip: ${missing[*]} not installed"; exit 77; }
  echo "matrix.sh: none of ${wms[*]} is installed" >&2
  exit 1
fi

# run_case WM SCALE SCREENS CASE N: one run on an X server of its own; its line goes to
# $results/WM-SCALE-SCREENS/N, whole once it is there.
run_case() {
  local wm=$1 scale=$2 screens=$3 case=$4 name="$1-$2-$3" status=0 line started=$SECONDS
  local dir="$ARTIFACTS/matrix/$name"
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
    "$line" >"$results/$name/.$5"
  mv "$results/$name/.$5" "$results/$name/$5"
  printf '%-8s %-5s %-7s %-18s %s\n' "$wm" "$scale" "$screens" "$case" "${line%%	*}"
}

# A line for each desktop whose runs have all ended, once.
declare -A desktop_started=() announced=()
announce() {
  local desktop name lines ok skip fail
  for desktop in "${picked[@]}"; do
    name=${desktop// /-}
    [[ -n ${desktop_started[$desktop]:-} && -z ${announced[$desktop]:-} ]] || continue
    # shellcheck disable=SC2086  # the cases are words
    set -- ${runs_on[$desktop]}
    lines=$(cat "$results/$name"/[0-9]* 2>/dev/null || true)
    (($(grep -c . <<<"$lines") == $#)) || continue
    ok=$(cut -f6 <<<"$lines" | grep -cx ok || true)
    skip=$(cut -f6 <<<"$lines" | grep -cx skip || true)
    fail=$(($# - ok - skip))
    echo "desktop $desktop: $ok passed, $fail failed, $skip skipped," \
      "$((SECONDS - desktop_started[$desktop])) s"
    announced[$desktop]=yes
  done
}

started=$SECONDS
for desktop in "${picked[@]}"; do
  name=${desktop// /-}
  mkdir -p "$results/$name" "$ARTIFACTS/matrix/$name"
  n=0
  for case in ${runs_on[$desktop]}; do
    while (($(jobs -rp | wc -l) >= jobs)); do
      wait -n || true
      announce
    done
    [[ -n ${desktop_started[$desktop]:-} ]] || desktop_started[$desktop]=$SECONDS
    ((n += 1))
    # shellcheck disable=SC2086  # the desktop is words
    run_case $desktop "$case" "$n" &
  done
done
while (($(jobs -rp | wc -l) > 0)); do
  wait -n || true
  announce
done
wait || true
announce

echo
printf '%-8s %-5s %-7s %-18s %5s  %s\n' WM scale screens case secs result
passed=0 failed=0 skipped=0
for desktop in "${picked[@]}"; do
  dir="$results/${desktop// /-}"
  while IFS=$'\t' read -r wm scale screens case secs result why; do
    printf '%-8s %-5s %-7s %-18s %5s  %s\n' "$wm" "$scale" "$screens" "$case" "$secs" \
      "$result${why:+: $(sed 's/^FAIL: //; s/^skip: //' <<<"$why")}"
    case $result in
      ok) ((++passed)) ;;
      skip) ((++skipped)) ;;
      *) ((++failed)) ;;
    esac
  done < <(n=$(wc -w <<<"${runs_on[$desktop]}")
    for ((i = 1; i <= n; i++)); do [[ ! -f $dir/$i ]] || cat "$dir/$i"; done)
done
echo "$(((SECONDS - started) / 60)) min $(((SECONDS - started) % 60)) s, $jobs at a time"
echo "matrix: $passed passed, $failed failed, $skipped skipped"
((failed == 0))
exit
}
