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
  # A process started as the leader of a group of its own ends with its whole group.
  for ((i = ${#bench_pids[@]} - 1; i >= 0; i--)); do
    kill -- "-${bench_pids[i]}" 2>/dev/null || kill "${bench_pids[i]}" 2>/dev/null || true
  done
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

# until_ SECONDS WHAT COMMAND...: polls COMMAND every twentieth of a second until it succeeds;
# gives up, saying WHAT did not happen, after SECONDS.
until_() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    ((SECONDS < deadline)) || { echo "$what" >&2; exit 1; }
    sleep 0.05
  done
}

# The window manager's own window, named on the root and on itself: it has set up the screen.
wm_ready() {
  local check
  check=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ {print $NF}')
  [[ -n $check ]] &&
    xprop -id "$check" -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id # $check$"
}

# start_desktop [openbox|xfwm4]: Xvfb at 1920 x 1080 with that window manager (xfwm4 with its
# compositor), both ended with the benchmark. bench_server and bench_manager are their processes
# (for xfwm4 the window manager itself, not the bus session around it).
start_desktop() {
  local wm=${1:-openbox}
  # A file of its own for each server: an earlier one's number would name a server that is gone.
  local display
  display=$(mktemp "$work/display.XXXXXX")
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -noreset -nolisten tcp 3>"$display" 2>/dev/null &
  bench_server=$!
  started "$bench_server"
  until_ 20 "Xvfb did not start" test -s "$display"
  export DISPLAY=":$(head -n1 "$display")"
  unset WAYLAND_DISPLAY QT_QPA_PLATFORM
  case $wm in
    openbox)
      openbox --sm-disable >/dev/null 2>&1 &
      bench_manager=$!
      started "$bench_manager"
      ;;
    xfwm4)
      GSETTINGS_BACKEND=memory dbus-run-session -- xfwm4 --compositor=on --sm-client-disable \
        >/dev/null 2>&1 &
      started $!
      local session=$!
      until_ 20 "xfwm4 did not start" pgrep -x -P "$session" xfwm4 >/dev/null
      bench_manager=$(pgrep -x -P "$session" xfwm4)
      ;;
    *) echo "start_desktop: no window manager $wm here" >&2; exit 1 ;;
  esac
  until_ 20 "$wm did not start" wm_ready
}

# The window titled exactly $1 is viewable.
shown_titled() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# meadow $1 has no tool run going on: what its start loads, it has loaded.
idle() { ! pgrep -P "$1" kennel >/dev/null; }

median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
