# Sourced by meadow's benchmarks: a private X server with a window manager, a scratch directory,
# and cleanup of every process started through `started` on every way out.
#   BUILD=build-release   the build whose meadow, kennel and bench tools are used

root=$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$root/build-release}
[[ $BUILD = /* ]] || BUILD=$root/$BUILD
MEADOW=$BUILD/bin/meadow
[[ -x $MEADOW ]] || { echo "no meadow at $MEADOW (build first, or set BUILD)" >&2; exit 1; }

work=$(mktemp -d "${BENCH_TMP:-${TMPDIR:-/tmp}}/meadow-bench.XXXXXX")
bench_pids=()
started() { bench_pids+=("$1"); }
bench_cleanup() {
  local status=$?
  for ((i = ${#bench_pids[@]} - 1; i >= 0; i--)); do kill "${bench_pids[i]}" 2>/dev/null || true; done
  for pid in "${bench_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf -- "$work"
  exit "$status"
}
trap bench_cleanup EXIT
trap 'exit 1' INT TERM

# A fresh user: its own HOME (and with it its own library) and its own runtime directory, so that
# no running meadow takes the launch over.
fresh_user() {
  export HOME=$work/home-$1 XDG_RUNTIME_DIR=$work/run-$1
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

start_desktop() {
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$work/display" \
    2>/dev/null &
  started $!
  for _ in $(seq 200); do [[ -s $work/display ]] && break; sleep 0.05; done
  export DISPLAY=":$(head -n1 "$work/display")"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
  openbox --sm-disable >/dev/null 2>&1 &
  started $!
  for _ in $(seq 200); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
}

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
