#!/usr/bin/env bash
# End-to-end cases for meadow in a headless Wayland compositor: wayland/run.sh COMPOSITOR CASE
#   COMPOSITOR  sway, kwin, gnome or weston, each as Debian ships it, with its XWayland
#   CASE        xwayland (the default way there), plugin (Qt's plugin for the way is missing),
#               drag (gnome only: a drag ends at the release, which Mutter's own move would keep
#               from XWayland), hold (for a developer: the session with two pets, its environment
#               in the output folder), or one of pets as layer surfaces (sway and KWin): layers
#               (at the bottom), walks, above (native and X11 windows beneath, clicks through),
#               menu, layer_drag, drop_walks (walks on from where it was let go), scale2 (drawn at
#               twice the pixels), outputs, layer_fullscreen (covered by a full-screen window),
#               output_scale (sway: drawn again at once on an output of another scale),
#               scale_fraction (KWin: drawn at 1.5 pixels a point on an output of scale 1.5); in
#               GNOME the same through XWayland, and undecorated, transparent, turns,
#               fullscreen_outputs (let go on an output that a window covers; gnome only);
#               noway (weston only, without its XWayland: neither way, said, status 1),
#               cost (for the benchmarks: the CPU that the pets in $COST_PACKS cost the session,
#               taken as COST_WAY says, layers or xwayland; see bench/wayland-pets.sh)
# WLPOINTER is the pointer the layer cases drive (a wlr virtual pointer in sway, KWin's fake
# input there), WLSHOT KWin's screenshot helper.
# The environment is ../run.sh's (MEADOW with kennel beside it, MAKEPACK, ARTIFACTS for the
# screenshots). A compositor or tool that is not installed skips the case (status 77).
#
# sway refuses to run as root, and XWayland admits only clients of its own user: run as root (as
# CI is), the script stages the programs, the packs and itself in a temporary directory another
# user can read and runs again from there as nobody. Everything started here ends with the case.
set -euo pipefail

compositor=${1:?usage: run.sh sway|kwin|gnome|weston CASE}
case=${2:?usage: run.sh COMPOSITOR xwayland|plugin}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

skip() {
  echo "skip: $*"
  exit 77
}

needs() {
  for program in "$@"; do command -v "$program" >/dev/null || skip "$program is not installed"; done
}
case $compositor in
  sway) needs sway swaymsg grim Xwayland python3 ;;
  kwin) needs kwin_wayland dbus-run-session gdbus Xwayland ;;
  gnome) needs gnome-shell dbus-run-session gdbus Xwayland ;;
  weston) needs weston Xwayland ;;
  *) echo "unknown compositor $compositor" >&2 && exit 2 ;;
esac

if [[ $(id -u) == 0 && -z ${E2E_STAGED:-} ]]; then
  needs setpriv
  stage=$(mktemp -d /tmp/wanderkin-wayland.XXXXXX)
  trap 'rm -rf "$stage"' EXIT
  chmod 755 "$stage"
  bin=$(dirname "${MEADOW:?}")
  mkdir -p "$stage/app/bin" "$stage/app/share" "$stage/scripts" "$stage/packs" "$stage/out"
  cp "$bin/meadow" "$bin/meadow-desktop" "$bin/kennel" "$stage/app/bin/"
  cp -r "$bin/../share/wanderkin" "$stage/app/share/"
  cp "$here/run.sh" "$here/../desktop.sh" "$stage/scripts/"
  [[ -n ${WLSHOT:-} ]] && cp "$WLSHOT" "$stage/app/bin/wlshot"
  [[ -n ${WLPOINTER:-} ]] && cp "$WLPOINTER" "$stage/app/bin/wlpointer"
  # KWin's program carries a file capability that a container may not grant, which makes it
  # unrunnable there; a copy without it runs.
  [[ $compositor == kwin ]] && cp "$(command -v kwin_wayland)" "$stage/app/bin/kwin_wayland"
  "${MAKEPACK:?}" "$stage/packs/walker.zip" Walker walker walk
  "$MAKEPACK" "$stage/packs/still.zip" Still still idle
  "$MAKEPACK" "$stage/packs/slow.zip" Slow slow slow
  if [[ -n ${COST_PACKS:-} ]]; then
    mkdir -p "$stage/packs/cost"
    cp "$COST_PACKS"/*.zip "$stage/packs/cost/"
  fi
  chmod -R a+rX "$stage"
  chown nobody "$stage/out"
  status=0
  # sway's software renderer draws into POSIX shared memory, which nobody must be able to make in
  # /dev/shm. Where that is no tmpfs of everyone's (a chroot that bound /dev alone), the session
  # gets one of its own, in a mount namespace that ends with it; where that cannot be made, the
  # cases that look at sway's screen cannot run.
  private_shm=()
  if ! setpriv --reuid=nobody --regid=nogroup --clear-groups test -w /dev/shm; then
    if unshare -m sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm' 2>/dev/null; then
      private_shm=(unshare -m sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' sh)
    elif [[ $compositor == sway && $case != @(xwayland|plugin|hold) ]]; then
      skip "/dev/shm is not writable for nobody, and no private one can be mounted"
    fi
  fi
  "${private_shm[@]}" setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all \
    env E2E_STAGED="$stage" MEADOW="$stage/app/bin/meadow" \
    COST_PACKS="$([[ -n ${COST_PACKS:-} ]] && echo "$stage/packs/cost")" \
    WLSHOT="$([[ -n ${WLSHOT:-} ]] && echo "$stage/app/bin/wlshot")" \
    WLPOINTER="$([[ -n ${WLPOINTER:-} ]] && echo "$stage/app/bin/wlpointer")" \
    "$stage/scripts/run.sh" "$compositor" "$case" || status=$?
  if [[ -n ${ARTIFACTS:-} ]] && compgen -G "$stage/out/*.png" >/dev/null; then
    mkdir -p "$ARTIFACTS"
    cp "$stage"/out/*.png "$ARTIFACTS/"
  fi
  exit "$status"
fi

# From here on as the user the session belongs to.
stage=${E2E_STAGED:-}
work=$(mktemp -d)
out=${stage:+$stage/out}
out=${out:-${ARTIFACTS:-$work}}
mkdir -p "$out"
packs=${stage:+$stage/packs}
if [[ -z $packs ]]; then
  packs=$work/packs
  mkdir -p "$packs"
  "${MAKEPACK:?}" "$packs/walker.zip" Walker walker walk
  "$MAKEPACK" "$packs/still.zip" Still still idle
  "$MAKEPACK" "$packs/slow.zip" Slow slow slow
fi
kwin=$(command -v kwin_wayland || true)
[[ -n $stage && -x $stage/app/bin/kwin_wayland ]] && kwin=$stage/app/bin/kwin_wayland
pids=()
cleanup() {
  local status=$?
  local live
  live=" $(jobs -p | tr '\n' ' ') "
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    [[ $live == *" ${pids[i]} "* ]] && kill "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do [[ $live == *" $pid "* ]] && wait "$pid" 2>/dev/null || true; done
  [[ -n ${E2E_KEEP:-} ]] || rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $compositor $case: $*" >&2
  shot "$case-failure" 2>/dev/null && echo "screenshot: $out/$compositor-$case-failure.png" >&2
  for log in "$work"/*.log; do
    [[ -f $log ]] && tail -n 20 "$log" | sed "s|^|$(basename "$log" .log): |" >&2
  done
  exit 1
}

until_() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# desktop_group (from the X11 cases) runs a compositor in a process group that ends with us.
source "$here/desktop.sh"

export HOME=$work/home XDG_RUNTIME_DIR=$work/run LANGUAGE=en LC_ALL=C.UTF-8
export XDG_STATE_HOME=$work/home/.local/state XDG_CONFIG_HOME=$work/home/.config
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM WANDERKIN_PETS DBUS_SESSION_BUS_ADDRESS
export XDG_SESSION_TYPE=wayland
mkdir -p "$HOME"
mkdir -m 700 "$XDG_RUNTIME_DIR"

# The session's environment, as the compositor gives it to the programs it starts: a helper it
# starts writes it to session.env, from which DISPLAY (its XWayland), WAYLAND_DISPLAY and the
# session bus are taken.
# It lives as long as this script (KWin ends the session with its last program), and no longer:
# a compositor may start it in a session of its own, out of reach of the group's end.
cat >"$work/session.sh" <<'EOF'
#!/bin/sh
env >"$E2E_SESSION.tmp" && mv "$E2E_SESSION.tmp" "$E2E_SESSION"
while kill -0 "$E2E_OWNER" 2>/dev/null; do sleep 1; done
EOF
chmod +x "$work/session.sh"
export E2E_SESSION=$work/session.env E2E_OWNER=$$
session_ready() { [[ -s $E2E_SESSION ]]; }
take_session() {
  until_ 30 session_ready || fail "$compositor did not start its session"
  local name
  for name in DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS SWAYSOCK; do
    local value
    value=$(sed -n "s/^$name=//p" "$E2E_SESSION" | head -n1)
    [[ -n $value ]] && export "$name=$value"
  done
  [[ -n ${WAYLAND_DISPLAY:-} && ( -n ${DISPLAY:-} || ${sway_xwayland:-} == disable ) ]] ||
    fail "$compositor gave no WAYLAND_DISPLAY or DISPLAY: $(tr '\n' ' ' <"$E2E_SESSION")"
}

width=1280 height=720
start_compositor() {
  case $compositor in
    sway)
      cat >"$work/sway.conf" <<EOF
output HEADLESS-1 resolution ${width}x$height position 0 0 scale ${scale:-1}
xwayland ${sway_xwayland:-enable}
exec $work/session.sh
EOF
      WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
        desktop_group "$work/compositor.log" sway -c "$work/sway.conf"
      ;;
    kwin)
      # Its screenshots and fake input are the tests' to take without asking; its outputs' size
      # is in points, at a scale that may be a fraction.
      local points
      points=$(awk -v w="$width" -v h="$height" -v s="${scale:-1}" 'BEGIN { print w / s, h / s }')
      desktop_group "$work/compositor.log" env QT_LOGGING_RULES="kwin_scripting=true" \
        KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 \
        dbus-run-session -- "$kwin" --virtual --xwayland --socket wayland-e2e \
        --width "${points% *}" --height "${points#* }" --scale "${scale:-1}" \
        --output-count "${outputs:-1}" "$work/session.sh"
      ;;
    gnome)
      # The session bus is the one thing the helper learns here; the shell itself tells the rest.
      # It asks the system bus for logind, which a container may not run: a bus of its own
      # stands in for it, with nobody on it.
      if [[ ! -S /run/dbus/system_bus_socket ]]; then
        desktop_group "$work/systembus.log" dbus-daemon --session --nofork \
          --address="unix:path=$work/system_bus"
        until_ 10 test -S "$work/system_bus" || fail "no stand-in system bus"
        export DBUS_SYSTEM_BUS_ADDRESS=unix:path=$work/system_bus
      fi
      # A scale is the monitor's in the configuration Mutter keeps for the user, as one chosen in
      # the settings would be (its virtual monitor offers 2 from 800 x 480 points on).
      if [[ -n ${scale:-} ]]; then gnome_monitors "$scale"; fi
      desktop_group "$work/compositor.log" dbus-run-session -- sh -c "$work/session.sh &
        exec gnome-shell --wayland --headless --unsafe-mode --virtual-monitor ${width}x$height \
        $([[ ${outputs:-1} == 2 ]] && echo --virtual-monitor ${width}x$height)"
      until_ 30 session_ready || fail "no session bus for gnome-shell"
      export DBUS_SESSION_BUS_ADDRESS
      DBUS_SESSION_BUS_ADDRESS=$(sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p' "$E2E_SESSION")
      until_ 30 eval 'gnome_env WAYLAND_DISPLAY >/dev/null' || fail "gnome-shell did not start"
      until_ 30 eval 'gnome_env DISPLAY >/dev/null' || fail "gnome-shell has no XWayland"
      WAYLAND_DISPLAY=$(gnome_env WAYLAND_DISPLAY) DISPLAY=$(gnome_env DISPLAY)
      XAUTHORITY=$(gnome_env XAUTHORITY || true)
      export WAYLAND_DISPLAY DISPLAY XAUTHORITY
      # It starts in the overview, which hides the windows; and its banners (a headless session
      # tells of its screen lock) would come and go in the screenshots.
      gnome_eval 'const Main = imports.ui.main; Main.overview.hide();
        Main.messageTray.bannerBlocked = true; "ok"' >/dev/null || true
      if [[ -n ${scale:-} ]]; then gnome_xsettings; fi
      return
      ;;
    weston)
      desktop_group "$work/compositor.log" weston --backend=headless-backend.so --use-pixman \
        --xwayland --socket=wayland-e2e --width="$width" --height="$height" --debug
      # weston says which display its XWayland listens on.
      until_ 30 grep -q "xserver listening on display" "$work/compositor.log" ||
        fail "weston started no XWayland"
      DISPLAY=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$work/compositor.log")
      export DISPLAY WAYLAND_DISPLAY=wayland-e2e
      return
      ;;
  esac
  take_session
}

# gnome_monitors SCALE: the virtual monitor at SCALE in Mutter's monitors.xml, read as it starts.
gnome_monitors() {
  mkdir -p "$XDG_CONFIG_HOME"
  cat >"$XDG_CONFIG_HOME/monitors.xml" <<EOF
<monitors version="2">
  <configuration>
    <logicalmonitor>
      <x>0</x><y>0</y><scale>$1</scale><primary>yes</primary>
      <monitor>
        <monitorspec>
          <connector>Meta-0</connector><vendor>MetaVendor</vendor>
          <product>MetaVirtualMonitor</product><serial>0x00</serial>
        </monitorspec>
        <mode><width>$width</width><height>$height</height><rate>60.000</rate></mode>
      </monitor>
    </logicalmonitor>
  </configuration>
</monitors>
EOF
}

# The X clients' scale, as a GNOME session has it: without the experimental framebuffer scaling
# XWayland's screen is in pixels, and GNOME's settings daemon tells X clients the monitor's scale
# (in XSETTINGS and as Xft.dpi in the resources), as it does once XWayland is up. It runs here
# without the session manager it would register with.
gnome_xsettings() {
  local daemon=/usr/libexec/gsd-xsettings
  [[ -x $daemon ]] || skip "no $daemon (gnome-settings-daemon)"
  needs xrdb
  "$daemon" >>"$work/xsettings.log" 2>&1 &
  pids+=($!)
  local dpi=$((96 * scale))
  until_ 20 eval 'xrdb -query | grep -qx "Xft.dpi:[[:space:]]*$dpi"' ||
    fail "GNOME's settings daemon set no Xft.dpi of $dpi: $(xrdb -query | tr '\n' ' ')"
}

# gnome_eval SCRIPT: what the script gives in gnome-shell (unsafe mode), printed as a string;
# fails when it throws or gives nothing.
gnome_eval() {
  gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell \
    --method org.gnome.Shell.Eval "$1" 2>/dev/null | python3 -c '
import ast, json, sys
reply = sys.stdin.read().strip()
try:
    ok, value = ast.literal_eval(reply.replace("(true,", "(True,", 1).replace("(false,", "(False,", 1))
    value = json.loads(value) if ok and value else None
except (SyntaxError, ValueError):
    value = None
if not value:
    sys.exit(1)
print(value)'
}
# gnome_env NAME: the variable as gnome-shell has it; fails while it has none.
gnome_env() { gnome_eval "imports.gi.GLib.getenv('$1')"; }

# shot NAME [OUTPUT]: the compositor's screen (or one output of it) as $out/COMPOSITOR-NAME.png,
# in its pixels.
shot() {
  local file=$out/$compositor-$1.png
  case $compositor in
    sway) grim ${2:+-o "$2"} "$file" ;;
    kwin) [[ -n ${WLSHOT:-} ]] && timeout 10 "$WLSHOT" "$file" ${2:+"$2"} ;;
    weston)
      # weston's screenshooter (allowed by --debug) writes into the current directory.
      (cd "$work" && rm -f wayland-screenshot-*.png && weston-screenshooter >/dev/null 2>&1 &&
        mv wayland-screenshot-*.png "$file")
      ;;
    gnome)
      gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell/Screenshot \
        --method org.gnome.Shell.Screenshot.Screenshot false false "$file" >/dev/null
      ;;
    *) return 1 ;;
  esac
}

# kwin_js JS: runs JS as a script in KWin itself, where out(LINE) prints a line here (through
# KWin's log, which its scripts print to).
kwin_js() {
  local marker="e2e-$RANDOM$RANDOM" script
  script=$work/$marker.js
  printf 'function out(line) { print("%s " + line); }\n%s\nprint("%s-end");\n' \
    "$marker" "$1" "$marker" >"$script"
  gdbus call --session --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.loadScript "$script" "$marker" >/dev/null
  gdbus call --session --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.start >/dev/null
  until_ 5 grep -q "$marker-end" "$work/compositor.log" || true
  sed -n "s/^.*$marker //p" "$work/compositor.log"
  gdbus call --session --dest org.kde.KWin --object-path /Scripting \
    --method org.kde.kwin.Scripting.unloadScript "$marker" >/dev/null || true
}

# The windows the compositor manages, one line each: "TITLE|X|Y|WIDTH|HEIGHT|FLAGS", in its
# logical pixels; FLAGS are words such as switcher (listed in the window switcher).
windows() {
  case $compositor in
    sway)
      swaymsg -t get_tree | python3 -c '
import json, sys
def walk(node):
    if node.get("type") in ("con", "floating_con") and node.get("name"):
        r = node["rect"]
        print("%s|%d|%d|%d|%d|%s" % (node["name"], r["x"], r["y"], r["width"], r["height"],
                                     node.get("shell", "")))
    for child in node.get("nodes", []) + node.get("floating_nodes", []):
        walk(child)
walk(json.load(sys.stdin))'
      ;;
    kwin)
      # What its switcher would list.
      kwin_js 'for (const c of workspace.clientList()) { const g = c.frameGeometry;
        out([c.caption, g.x, g.y, g.width, g.height,
             (c.skipSwitcher ? "" : "switcher ") + (c.keepAbove ? "above" : "")].join("|")); }'
      ;;
    gnome)
      # What Mutter has of each window; switcher: as Alt+Tab lists windows that the taskbar does.
      gnome_eval 'global.get_window_actors().map(a => { const w = a.meta_window;
        const r = w.get_frame_rect(); return [w.get_title(), r.x, r.y, r.width, r.height,
        (w.skip_taskbar ? "" : "switcher ") + (w.is_above() ? "above" : "")].join("|");
        }).join(";")' | tr ';' '\n' || true
      ;;
    weston)
      # weston tells nothing of its windows: where its XWayland has them.
      xwininfo -root -tree | python3 -c '
import re, sys
for line in sys.stdin:
    m = re.search(r"\"(.*)\": \(.*\)\s+(\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)", line)
    if m:
        print("%s|%s|%s|%s|%s|" % (m.group(1), m.group(4), m.group(5), m.group(2), m.group(3)))'
      ;;
  esac
}
# pet TITLE: sets x, y, w, h and flags to the pet's window, as windows lists it.
pet() {
  local line
  line=$(windows | grep -F "$1 · Wanderkin|" | head -n1)
  [[ -n $line ]] || return 1
  IFS='|' read -r _ x y w h flags <<<"$line"
}

start_meadow() {
  "$MEADOW" "$@" >>"$work/meadow.log" 2>&1 &
  meadow=$!
  pids+=("$meadow")
}

case_xwayland() {
  start_compositor
  # Where the compositor offers a layer shell, pets take it unless told otherwise; elsewhere
  # XWayland is the way they take by themselves.
  local forced=
  [[ $compositor == sway || $compositor == kwin ]] && forced=xwayland
  WANDERKIN_PETS=$forced start_meadow "$packs/walker.zip" "$packs/still.zip"
  until_ 30 pet Still || fail "no pet among the windows: $(windows | tr '\n' ';')"
  until_ 10 grep -qx "meadow: pets through XWayland" "$work/meadow.log" ||
    fail "meadow did not say it runs through XWayland"
  sleep 2
  shot pets || true
  pet Still
  local still_x=$x still_y=$y
  case $compositor in
    weston)
      # weston places an X window once, as it maps it, and takes no move after that.
      sleep 2
      shot later || true
      ;;
    kwin | gnome)
      # KWin and Mutter let X clients place themselves: on the bottom edge, out of Alt+Tab,
      # above the others.
      [[ $((still_y + h)) == "$height" ]] || fail "Still's bottom at $((still_y + h)), not $height"
      [[ $flags != *switcher* ]] || fail "Still is listed in KWin's window switcher"
      [[ $flags == *above* ]] || fail "Still is not kept above other windows"
      pet Walker
      local from=$x
      until_ 5 eval 'pet Walker; [[ $x != "$from" ]]' || fail "Walker did not walk from x $from"
      ;;
  esac
  echo "Still at $still_x,$still_y; $(windows | tr '\n' ';')"
}

case_plugin() {
  # Without Qt's plugin for the way pets take, meadow says so and ends, instead of aborting in Qt.
  start_compositor
  local status=0
  QT_QPA_PLATFORM=xcb-missing "$MEADOW" "$packs/still.zip" 2>"$work/err" || status=$?
  [[ $status != 134 ]] || fail "Qt aborted"
  status=0
  WANDERKIN_PETS=layer-shell QT_QPA_PLATFORM=wayland-missing "$MEADOW" "$packs/still.zip" \
    2>"$work/err" || status=$?
  case $compositor in
    sway | kwin)
      [[ $status == 1 ]] && grep -q "Qt's wayland-missing platform plugin is missing" "$work/err" ||
        fail "meadow without its Qt plugin ended with status $status: $(cat "$work/err")"
      ;;
    *)
      [[ $status == 1 ]] && grep -q "offers no layer shell" "$work/err" ||
        fail "meadow forced to layer surfaces ended with status $status: $(cat "$work/err")"
      ;;
  esac
}

# gnome_pointer JS: runs JS in gnome-shell with `d`, a virtual pointer of its own, `C` (Clutter)
# and `t` (now, in microseconds); buttons are Clutter's (1 is the primary).
gnome_pointer() {
  gnome_eval "const C = imports.gi.Clutter; const t = imports.gi.GLib.get_monotonic_time();
    if (!global.e2ePointer) global.e2ePointer = C.get_default_backend().get_default_seat()
      .create_virtual_device(C.InputDeviceType.POINTER_DEVICE);
    const d = global.e2ePointer; $1; 'ok'" >/dev/null
}

case_drag() {
  # Were Mutter to move the window itself, it would take the pointer from XWayland meanwhile, and
  # XWayland would hear of no release until the pointer moved on after the drop: the pet would
  # hang on the pointer. Through XWayland the pet follows the pointer itself, and the release
  # ends the drag at once, without any motion after it.
  [[ $compositor == gnome ]] || skip "the drag is driven in gnome-shell only"
  start_compositor
  # The pointer is made before it is used: the events of one just made may be lost.
  gnome_pointer 'd.notify_absolute_motion(t, 10, 300)'
  start_meadow "$packs/walker.zip"
  until_ 30 pet Walker || fail "no pet among the windows: $(windows | tr '\n' ';')"
  sleep 1
  # Pressed in the middle of where the walker is in the same moment.
  gnome_pointer 'const r = global.get_window_actors().find(a => a.meta_window.get_title()
    .startsWith("Walker")).meta_window.get_frame_rect();
    d.notify_absolute_motion(t, r.x + r.width / 2, r.y + r.height / 2);
    d.notify_button(t, 1, C.ButtonState.PRESSED)'
  sleep 0.3
  for _ in 1 2 3 4 5; do
    gnome_pointer 'const p = global.get_pointer(); d.notify_absolute_motion(t, p[0] - 30, p[1] - 50)'
    sleep 0.1
  done
  pet Walker
  local dropped_y=$y
  ((dropped_y < height - h - 100)) || fail "the drag did not lift Walker: it is at y $dropped_y"
  gnome_pointer 'd.notify_button(t, 1, C.ButtonState.RELEASED)'
  pet Walker
  local from=$x
  until_ 5 eval 'pet Walker; [[ $x != "$from" ]]' ||
    fail "Walker stood still after the drop, at $x,$y: the drag never ended"
  shot dropped || true
}

# The screenshots' pixels, without an imaging library: png.py reds FILE prints the red blobs
# (the test pets' discs), one "X Y WIDTH HEIGHT" line each, left to right, blobs apart by more
# than a few columns being two; png.py diff A B the box of the pixels that differ (light: that
# differ and are light in B, below GNOME's top bar and its clock, such as a menu without the
# shadow Mutter gives it); png.py pixel
# FILE X Y its colour; png.py edge
# (edge_blur below).
cat >"$work/png.py" <<'PY'
import struct, sys, zlib
def load(path):
    data = open(path, "rb").read()
    pos, idat = 8, b""
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, colour = struct.unpack(">IIBB", body[:10])
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    bpp = {2: 3, 6: 4}[colour]
    raw = zlib.decompress(idat)
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1: line[i] = (line[i] + a) & 255
            elif f == 2: line[i] = (line[i] + b) & 255
            elif f == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(w)])
        prev = line
    return w, h, rows
def reds(path):
    w, h, rows = load(path)
    cols = {}
    for y, line in enumerate(rows):
        for x, (r, g, b) in enumerate(line):
            if r > 180 and g < 80 and b < 80:
                lo, hi = cols.get(x, (y, y))
                cols[x] = (min(lo, y), max(hi, y))
    blob = None
    for x in sorted(cols) + [None]:
        if blob and (x is None or x > blob[1] + 3):
            print(blob[0], blob[2], blob[1] - blob[0] + 1, blob[3] - blob[2] + 1)
            blob = None
        if x is None:
            break
        lo, hi = cols[x]
        blob = [x, x, lo, hi] if blob is None else [blob[0], x, min(blob[2], lo), max(blob[3], hi)]
def diff(a, b, light=False):
    w, h, one = load(a)
    _, _, two = load(b)
    changed = [(x, y) for y in range(h) for x in range(w)
               if one[y][x] != two[y][x] and (not light or (y >= 40 and min(two[y][x]) > 200))]
    xs, ys = [x for x, _ in changed], [y for _, y in changed]
    if xs:
        print(min(xs), min(ys), max(xs) - min(xs) + 1, max(ys) - min(ys) + 1)
def edge(path, x, y, bw, bh):
    w, h, rows = load(path)
    def between(points):
        first, count = None, 0
        for px, py in points:
            r, g, b = rows[py][px]
            if r > 200 and g < 50 and b < 50:
                break
            first = first or (r, g, b)
            count += (r, g, b) != first
        return count
    cx, cy = x + bw // 2, y + bh // 2
    print(max(between([(cx, py) for py in range(max(0, y - 8), cy)]),
              between([(cx, py) for py in range(min(h - 1, y + bh + 8), cy, -1)]),
              between([(px, cy) for px in range(min(w - 1, x + bw + 8), cx, -1)])))
if sys.argv[1] == "reds":
    reds(sys.argv[2])
elif sys.argv[1] == "edge":
    edge(sys.argv[2], *map(int, sys.argv[3:7]))
elif sys.argv[1] == "pixel":
    print(*load(sys.argv[2])[2][int(sys.argv[4])][int(sys.argv[3])])
else:
    diff(sys.argv[2], sys.argv[3], sys.argv[1] == "light")
PY
reds() { python3 "$work/png.py" reds "$1"; }

# The pets as layer surfaces, the way they take by themselves where the compositor offers a
# layer shell: where they stand is what a screenshot shows of them.
# Mutter offers no layer shell: there the same cases run with the pets through XWayland.
start_layers() {
  start_compositor
  [[ -z ${with_pointer:-} ]] || give_pointer
  start_meadow "$@"
  local way="as Wayland layer surfaces"
  [[ $compositor == gnome ]] && way="through XWayland"
  until_ 10 grep -qx "meadow: pets $way" "$work/meadow.log" ||
    fail "meadow did not say it shows pets $way: $(cat "$work/meadow.log")"
}
# blobs NAME [OUTPUT]: a screenshot NAME, and its red blobs in `blobs`, one line each.
blobs() {
  [[ $compositor != kwin || -x ${WLSHOT:-} ]] || skip "no wlshot (WLSHOT)"
  shot "$@" || fail "no screenshot"
  blobs=$(reds "$out/$compositor-$1.png")
}

# placed NAME: where the pets stand, one "X Y WIDTH HEIGHT" line each in `blobs`: in sway the
# red discs of a screenshot NAME, in KWin the windows it lists without a title (its layer
# surfaces), as KWin screenshots need a helper.
placed() {
  if [[ $compositor == kwin ]]; then
    blobs=$(windows | awk -F'|' '$1 == "" { print $2, $3, $4, $5 }')
  else
    blobs "$1"
  fi
}
# The bottom edge of the pet's disc (sway) or surface (KWin) lies this close to the output's.
foot=8

case_layers() {
  start_layers "$packs/still.zip"
  until_ 20 eval 'placed appears; [[ -n $blobs ]]' || fail "no pet on the screen"
  read -r bx by bw bh <<<"$blobs"
  echo "Still at $bx,$by ${bw}x$bh"
  [[ $compositor == sway ]] || shot layers || true
  ((by + bh > height - foot && by + bh <= height)) ||
    fail "Still ends at $((by + bh)), not at the bottom ($height)"
}

case_walks() {
  start_layers "$packs/walker.zip"
  until_ 20 eval 'placed walks; [[ -n $blobs ]]' || fail "no pet on the screen"
  local from
  read -r from _ <<<"$blobs"
  local moved=0
  for i in 1 2 3 4 5 6; do
    sleep 0.5
    placed "walks-$i"
    # One disc, whole: a walk that left pictures behind would show more red than the disc.
    [[ $(wc -l <<<"$blobs") == 1 ]] || fail "Walker shows as $(wc -l <<<"$blobs") blobs"
    read -r bx by bw bh <<<"$blobs"
    ((bw <= 100 && bh <= 100)) || fail "Walker is ${bw}x$bh: pictures left behind"
    ((by + bh > height - foot)) || fail "Walker left the bottom edge: it ends at $((by + bh))"
    [[ $bx != "$from" ]] && moved=1
  done
  ((moved)) || fail "Walker did not walk from x $from"
}

# The seat's pointer, as a hand moves it: a wlr virtual pointer device in sway (headless sway
# has none of its own, and gives its seat no pointer without one), KWin's fake input there,
# gnome-shell's own virtual pointer there (made before it is used: the first events of one just
# made may be lost).
give_pointer() {
  if [[ $compositor == gnome ]]; then
    gnome_pointer 'd.notify_absolute_motion(t, 10, 300)'
    return
  fi
  [[ -x ${WLPOINTER:-} ]] || skip "no wlpointer (WLPOINTER)"
  mkfifo "$work/pointer.in"
  "$WLPOINTER" <"$work/pointer.in" >"$work/pointer.out" 2>>"$work/pointer.log" &
  pids+=($!)
  exec 7>"$work/pointer.in"
  until_ 10 grep -q ready "$work/pointer.out" || fail "no virtual pointer"
}
layout_width=$width
point() {
  if [[ $compositor == gnome ]]; then
    gnome_pointer "d.notify_absolute_motion(t, $1, $2)"
  else
    echo "move $1 $2 $layout_width $height" >&7
  fi
  sleep 0.05
}
# press [BUTTON], release [BUTTON]: the evdev code, 272 the primary button, 273 the secondary.
button() {
  if [[ $compositor == gnome ]]; then
    gnome_pointer "d.notify_button(t, $((${2:-272} == 273 ? 3 : 1)), C.ButtonState.$([[ $1 == press ]] && echo PRESSED || echo RELEASED))"
  else
    echo "$1 ${2:-272}" >&7
  fi
}
press() { button press "$@"; }
release() { button release "$@"; }
click() {
  press "$@"
  sleep 0.05
  release "$@"
}
# The title of the window that has the focus.
focused() {
  case $compositor in
    sway)
      swaymsg -t get_tree | python3 -c '
import json, sys
def walk(n):
    if n.get("focused"): print(n.get("name")); return True
    return any(walk(c) for c in n.get("nodes", []) + n.get("floating_nodes", []))
walk(json.load(sys.stdin))'
      ;;
    kwin) kwin_js 'out(workspace.activeClient ? workspace.activeClient.caption : "")' ;;
    gnome) gnome_eval 'global.display.focus_window ? global.display.focus_window.get_title() : "-"' ;;
  esac
}
# gnome_windows JS: runs JS with `w` each window of Mutter's whose title starts with TITLE.
gnome_windows() {
  gnome_eval "global.get_window_actors().map(a => a.meta_window)
    .filter(w => (w.get_title() || '').startsWith('$1')).forEach(w => { $2; }); 'ok'" >/dev/null
}
# focus TITLE: gives the focus to the window whose title starts so.
focus() {
  case $compositor in
    sway) swaymsg -q "[title=\"^$1\"] focus" ;;
    kwin) kwin_js "for (const c of workspace.clientList())
      if (c.caption.startsWith(\"$1\")) workspace.activeClient = c;" >/dev/null ;;
    gnome) gnome_windows "$1" 'w.activate(global.get_current_time())' ;;
  esac
}
# full_screen TITLE true|false: the window whose title starts so, full screen or not.
full_screen() {
  case $compositor in
    sway)
      focus "$1"
      swaymsg -q fullscreen "$([[ $2 == true ]] && echo enable || echo disable)"
      ;;
    kwin) kwin_js "for (const c of workspace.clientList())
      if (c.caption.startsWith(\"$1\")) c.fullScreen = $2;" >/dev/null ;;
    gnome) gnome_windows "$1" "w.$([[ $2 == true ]] && echo make || echo unmake)_fullscreen()" ;;
  esac
}
# The needs of a case that drives the pointer.
pointer_cases() {
  [[ $compositor != weston ]] || skip "the pointer is driven in sway, KWin and gnome-shell"
}
# The windows with a title but the pets: in KWin the pets' layer surfaces are listed too, without
# one, in GNOME the pets' X windows with theirs (and gnome-shell's own, out of sight).
titled() { windows | awk -F'|' '$1 != "" && $1 !~ / · Wanderkin$/ && $1 != "gnome-shell"'; }

# A native terminal, once the compositor lists it; its title in `terminal`.
start_terminal() {
  weston-terminal >>"$work/terminal.log" 2>&1 &
  pids+=($!)
  until_ 10 eval 'titled | grep -q .' || fail "no terminal"
  terminal=$(titled | head -n1 | cut -d'|' -f1)
}

case_above() {
  # Over a native terminal and an X11 window, side by side: the pet stands above both, and a
  # click on its transparent pixels reaches the window beneath it.
  pointer_cases
  needs weston-terminal xmessage
  start_compositor
  give_pointer
  local terminal
  start_terminal
  xmessage -name beneath "an X11 window" >>"$work/xmessage.log" 2>&1 &
  pids+=($!)
  until_ 10 eval '[[ $(titled | wc -l) == 2 ]]' || fail "no X11 window: $(windows | tr '\n' ';')"
  if [[ $compositor == kwin ]]; then
    # KWin places them where it likes: here they are made the screen's two halves, as sway tiles.
    kwin_js "let left = 0; for (const c of workspace.clientList()) if (c.caption) {
      c.frameGeometry = {x: left, y: 0, width: $((width / 2)), height: $height};
      left += $((width / 2)); }" >/dev/null
    sleep 0.5
  elif [[ $compositor == gnome ]]; then
    # So does Mutter.
    gnome_eval "let left = 0; for (const a of global.get_window_actors())
      if (a.meta_window.get_title() != 'gnome-shell') {
        a.meta_window.move_resize_frame(true, left, 0, $((width / 2)), $height);
        left += $((width / 2)); } 'ok'" >/dev/null
    sleep 0.5
  fi
  start_meadow "$packs/still.zip"
  until_ 20 eval 'blobs above; [[ -n $blobs ]]' || fail "no pet above the windows"
  read -r bx by bw bh <<<"$blobs"
  # The window beneath the disc's top-left corner (outside the disc) and the other one.
  local beneath other
  beneath=$(titled | awk -F'|' -v x="$bx" '$2 <= x && x < $2 + $4 { print $1 }')
  other=$(titled | awk -F'|' -v x="$bx" '!($2 <= x && x < $2 + $4) { print $1 }')
  [[ -n $beneath && -n $other ]] || fail "the windows do not stand side by side: $(windows | tr '\n' ';')"
  focus "${other:0:8}"
  [[ $(focused) == "$other" ]] || fail "could not focus $other"
  point $((bx + bw / 2)) $((by + bh / 2))
  click
  sleep 0.3
  [[ $(focused) == "$other" ]] || fail "a click on the pet's disc went through to $(focused)"
  point $((bx + 2)) $((by + 2))
  click
  sleep 0.3
  [[ $(focused) == "$beneath" ]] || fail "a click beside the disc did not reach $beneath: $(focused) has the focus"
  [[ $compositor == gnome ]] || return 0
  # Through XWayland each step of a walking pet is a commit of its surface, after which Mutter 43
  # forgets the input shape unless it heard of it anew: clicks on a walker's transparent pixels
  # go through too. The slow walker is clicked where its window's corner is that moment, in a row
  # that both pets leave transparent (their discs start lower), so Still takes no click either.
  "$MEADOW" "$packs/slow.zip" >>"$work/meadow.log" 2>&1
  until_ 20 pet Slow || fail "no walker among the windows: $(windows | tr '\n' ';')"
  local from=$x
  until_ 5 eval 'pet Slow; [[ $x != "$from" ]]' || fail "Slow did not walk from x $from"
  beneath=$(titled | awk -F'|' -v x="$((x + 3))" '$2 <= x && x < $2 + $4 { print $1 }')
  other=$(titled | awk -F'|' -v x="$((x + 3))" '!($2 <= x && x < $2 + $4) { print $1 }')
  focus "${other:0:8}"
  [[ $(focused) == "$other" ]] || fail "could not focus $other"
  gnome_pointer 'const r = global.get_window_actors().find(a => a.meta_window.get_title()
    .startsWith("Slow")).meta_window.get_frame_rect();
    d.notify_absolute_motion(t, r.x + 3, r.y + 3)'
  click
  sleep 0.3
  [[ $(focused) == "$beneath" ]] ||
    fail "a click beside the walking disc did not reach $beneath: $(focused) has the focus"
}

case_menu() {
  # A right click opens the pet's menu beside it, above the pet (sway draws X11 menus below the
  # top layer); choosing Close there closes the pet.
  pointer_cases
  with_pointer=1 start_layers "$packs/still.zip"
  until_ 20 eval 'blobs menu-before; [[ -n $blobs ]]' || fail "no pet on the screen"
  read -r bx by bw bh <<<"$blobs"
  point $((bx + bw / 2)) $((by + bh / 2))
  sleep 0.3
  shot menu-before  # with the pointer where it clicks
  click 273
  sleep 1
  shot menu
  local menu
  # In GNOME its light pixels: Mutter gives it a shadow, and its top bar's clock may change.
  menu=$(python3 "$work/png.py" "$([[ $compositor == gnome ]] && echo light || echo diff)" \
    "$out/$compositor-menu-before.png" "$out/$compositor-menu.png")
  echo "the menu: $menu; the pet: $blobs"
  read -r mx my mw mh <<<"$menu"
  ((mh > 40 && mw > 40)) || fail "no menu opened: what changed is '$menu'"
  if [[ $compositor == gnome ]]; then
    # An X11 menu through XWayland, at the pointer as on X11: drawn over the pet, its corner
    # where the pointer clicked.
    local pixel
    pixel=$(python3 "$work/png.py" pixel "$out/$compositor-menu.png" $((bx + bw / 2 + 8)) \
      $((by + bh / 2 - 8)))
    [[ $pixel != "$(python3 "$work/png.py" pixel "$out/$compositor-menu-before.png" \
      $((bx + bw / 2 + 8)) $((by + bh / 2 - 8)))" ]] || fail "the menu ($menu) is beneath the pet"
  else
    # Beside the pet, not over it.
    ((my + mh <= by + 2)) || fail "the menu ($menu) covers the pet (at $bx,$by)"
  fi
  # Close, the last of its four items.
  point $((mx + mw / 3)) $((my + mh * 7 / 8))
  click
  until_ 5 eval 'blobs closed; [[ -z $blobs ]]' || fail "Still is still there after Close was chosen"
}

case_layer_fullscreen() {
  # A full-screen window covers the top layer, and so the pets, as on X11 they hide behind
  # full-screen work; they are there again once it leaves full screen.
  [[ $compositor != weston ]] || skip "not in weston"
  needs weston-terminal
  start_layers "$packs/still.zip"
  until_ 20 eval 'blobs covered-before; [[ -n $blobs ]]' || fail "no pet on the screen"
  local terminal
  start_terminal
  if [[ $compositor == gnome ]]; then
    # Over the pet, so that it shows that the pet stands above the window before and after.
    gnome_windows "${terminal:0:8}" "w.move_resize_frame(true, 0, 0, $width, $height)"
    sleep 0.5
    blobs over
    [[ -n $blobs ]] || fail "the pet is beneath a window that is not full screen"
  fi
  full_screen "${terminal:0:8}" true
  sleep 1
  blobs covered
  [[ -z $blobs ]] || fail "the pet shows above a full-screen window, at $blobs"
  full_screen "${terminal:0:8}" false
  until_ 5 eval 'blobs uncovered; [[ -n $blobs ]]' || fail "the pet did not come back"
}

case_fullscreen_outputs() {
  # A native window full screen on the second output: the pet on the first shows; dragged onto
  # the second and let go there, it is beneath that window.
  [[ $compositor == gnome ]] || skip "gnome only"
  needs weston-terminal
  outputs=2 with_pointer=1 start_layers "$packs/still.zip"
  layout_width=$((2 * width))
  until_ 20 eval 'blobs fullscreen-outputs; [[ -n $blobs ]]' || fail "no pet on the screen"
  local terminal
  start_terminal
  gnome_windows "${terminal:0:8}" 'w.move_to_monitor(1); w.make_fullscreen()'
  sleep 1
  blobs beside-full-screen
  [[ -n $blobs ]] || fail "the pet is beneath a full-screen window on the other output"
  read -r bx by bw bh <<<"$blobs"
  drag $((bx + bw / 2)) $((by + bh / 2)) $((width + 100 - bx)) -200
  release
  sleep 1
  blobs onto-full-screen
  [[ -z $blobs ]] || fail "let go on the full-screen output, the pet shows above its window, at $blobs"
}

# drag X Y DX DY: presses at X,Y and moves the pointer by DX,DY in ten steps, holding the button.
drag() {
  point "$1" "$2"
  sleep 0.3
  press
  for i in $(seq 1 10); do
    point $(($1 + $3 * i / 10)) $(($2 + $4 * i / 10))
    sleep 0.05
  done
}

case_layer_drag() {
  # The pet follows the pointer while the button holds it, and stays where it is let go.
  pointer_cases
  with_pointer=1 start_layers "$packs/still.zip"
  until_ 20 eval 'blobs drag; [[ -n $blobs ]]' || fail "no pet on the screen"
  read -r bx by bw bh <<<"$blobs"
  drag $((bx + bw / 2)) $((by + bh / 2)) 300 -250
  sleep 0.3
  blobs dragging
  read -r dx dy _ <<<"$blobs"
  ((dx == bx + 300 && dy == by - 250)) || fail "dragged by 300,-250 from $bx,$by, the disc is at $dx,$dy"
  release
  point 20 20
  sleep 1
  blobs dropped
  [[ $blobs == "$dx $dy "* ]] || fail "dropped at $dx,$dy, the disc went to ${blobs:-nowhere}"
}

case_drop_walks() {
  # A walker let go in the air walks on from where it was let go. Its walk is slow, so that the
  # pointer finds it where the screenshot had it.
  pointer_cases
  with_pointer=1 start_layers "$packs/slow.zip"
  until_ 20 eval 'blobs drop-walks; [[ -n $blobs ]]' || fail "no pet on the screen"
  read -r bx by bw bh <<<"$blobs"
  drag $((bx + bw / 2)) $((by + bh / 2)) 200 -250
  release
  point 20 20
  sleep 0.5
  blobs dropped
  read -r dx dy _ <<<"$blobs"
  ((dy < by - 200)) || fail "dragged up by 250 from $bx,$by, the disc was let go at $dx,$dy"
  local moved
  moved() {
    blobs walked-on
    read -r wx wy _ <<<"$blobs"
    [[ -n $wx && $wx != "$dx" ]]
  }
  until_ 5 moved || fail "let go at $dx,$dy, the walker stands still: ${blobs:-gone}"
  ((wx > dx - 40 && wx < dx + 40)) || fail "let go at $dx,$dy, the walker went on from $wx,$wy"
  echo "let go at $dx,$dy, it walked on to $wx,$wy"
}

# edge_blur FILE X Y W H: how many pixels wide the edge of the disc in the box is: from its top,
# bottom and right (the notch is on its left) towards its middle, the most pixels that are
# neither the background beside it nor the disc's red. Drawn at twice the pixels, the edge is sharp; magnified
# from a picture in points, it is blurred over several.
edge_blur() { python3 "$work/png.py" edge "$@"; }

case_scale2() {
  # On an output of scale 2 the pet keeps its size in points, drawn at twice the pixels; in GNOME
  # through XWayland, on a monitor of 1280 x 720 points.
  [[ $compositor != weston ]] || skip "not in weston"
  [[ $compositor == gnome ]] && width=2560 height=1440
  scale=2 start_layers "$packs/still.zip"
  until_ 20 eval 'blobs scale2; [[ -n $blobs ]]' || fail "no pet on the screen"
  read -r bx by bw bh <<<"$blobs"
  local blur
  blur=$(edge_blur "$out/$compositor-scale2.png" $bx $by $bw $bh)
  echo "at scale 2 the disc is at $bx,$by ${bw}x$bh pixels, its edge $blur pixels between"
  ((bw >= 160 && bw <= 166)) || fail "the disc is $bw pixels wide at scale 2, not twice 81"
  ((by + bh > height - 16 && by + bh <= height)) || fail "the disc ends at $((by + bh)), not at the bottom"
  ((blur <= 2)) || fail "the disc's edge is $blur pixels wide: magnified, not drawn at scale 2"
  if [[ $compositor == gnome ]]; then
    # Its X window, in XWayland's pixels, stands on the bottom edge with the disc inside it.
    pet Still || fail "no pet among the windows: $(windows | tr '\n' ';')"
    echo "its window at $x,$y ${w}x$h"
    [[ $((y + h)) == "$height" ]] || fail "Still's window ends at $((y + h)), not at $height"
    ((bx >= x && bx + bw <= x + w && by >= y)) || fail "the disc lies outside Still's window"
  fi
}

case_scale_fraction() {
  # On an output of scale 1.5 where the compositor offers wp_fractional_scale_v1 (KWin; sway 1.7
  # offers none, and shrinks a picture of twice the pixels), the pet's picture has the pixels the
  # fraction gives, 1.5 a point, which the viewport shows at its size in points: sharp, the disc
  # 1.5 times 81 pixels wide, on the bottom edge. What meadow asks for is in its Wayland log, as
  # a picture shrunk from twice the pixels looks much the same.
  [[ $compositor == kwin ]] || skip "KWin only (of these, the one with wp_fractional_scale_v1)"
  width=1920 height=1080
  scale=1.5 start_compositor
  WAYLAND_DEBUG=client start_meadow "$packs/still.zip"
  until_ 10 grep -qx "meadow: pets as Wayland layer surfaces" "$work/meadow.log" ||
    fail "meadow did not say it shows pets as Wayland layer surfaces"
  until_ 20 eval 'blobs scale-fraction; [[ -n $blobs ]]' || fail "no pet on the screen"
  read -r bx by bw bh <<<"$blobs"
  local blur shown
  blur=$(edge_blur "$out/$compositor-scale-fraction.png" $bx $by $bw $bh)
  # The buffer each viewport was last given, and where it shows it: "BUFFER_W BUFFER_H W H".
  shown=$(python3 -c '
import re, sys
size, on, view, last = {}, {}, {}, None
for line in open(sys.argv[1], errors="replace"):
    m = re.search(r"create_buffer\(new id wl_buffer@(\d+), \d+, (\d+), (\d+),", line)
    if m: size[m[1]] = (m[2], m[3])
    m = re.search(r"(wl_surface@\d+)\.attach\(wl_buffer@(\d+),", line)
    if m: on[m[1]] = size.get(m[2])
    m = re.search(r"get_viewport\(new id (wp_viewport@\d+), (wl_surface@\d+)\)", line)
    if m: view[m[1]] = m[2]
    m = re.search(r"(wp_viewport@\d+)\.set_destination\((\d+), (\d+)\)", line)
    if m and on.get(view.get(m[1])): last = (*on[view[m[1]]], m[2], m[3])
print(*last or ())' "$work/meadow.log")
  local pw ph sw sh lx ly lw lh
  read -r pw ph sw sh <<<"$shown"
  read -r lx ly lw lh < <(windows | awk -F'|' '$1 == "" { print $2, $3, $4, $5 }')
  local buffer=${shown:+the last buffer ${pw}x$ph pixels shown at ${sw}x$sh points}
  echo "at scale 1.5 the disc is at $bx,$by ${bw}x$bh pixels, its edge $blur pixels between;" \
    "${buffer:-no buffer shown through a viewport}; the layer surface at $lx,$ly ${lw}x$lh points"
  grep -q "preferred_scale(180)" "$work/meadow.log" || fail "KWin told the pet no scale of 1.5"
  [[ -n $shown && $pw == $(((sw * 3 + 1) / 2)) && $ph == $(((sh * 3 + 1) / 2)) ]] ||
    fail "the pet's buffer and its size in points are '${shown:-none}', not 1.5 pixels a point"
  [[ "$lw $lh" == "$sw $sh" && $((ly + lh)) == $((height * 2 / 3)) ]] ||
    fail "the layer surface is at $lx,$ly ${lw}x$lh points, not ${sw}x$sh on the bottom edge"
  ((bw >= 119 && bw <= 124)) || fail "the disc is $bw pixels wide at scale 1.5, not 1.5 times 81"
  ((by + bh > height - 12 && by + bh <= height)) || fail "the disc ends at $((by + bh)), not at the bottom"
  ((blur <= 2)) || fail "the disc's edge is $blur pixels wide: magnified, not drawn at scale 1.5"
}

case_outputs() {
  # A second output to the right: the pet dragged there and let go stands on it, where it was
  # let go, and on that one only.
  pointer_cases
  outputs=2 with_pointer=1 start_layers "$packs/still.zip"
  if [[ $compositor == sway ]]; then
    swaymsg -q create_output
    swaymsg -q output HEADLESS-2 resolution ${width}x$height position $width 0
  fi
  layout_width=$((2 * width))
  until_ 20 eval 'blobs outputs; [[ -n $blobs ]]' || fail "no pet on the screen"
  sleep 1
  read -r bx by bw bh <<<"$blobs"
  drag $((bx + bw / 2)) $((by + bh / 2)) $((width + 100 - bx)) -200
  release
  sleep 1
  blobs outputs-second
  [[ $(wc -l <<<"$blobs") == 1 ]] || fail "the pet shows as $(wc -l <<<"$blobs") blobs: $blobs"
  read -r sx sy _ <<<"$blobs"
  echo "let go on the second output at $sx,$sy"
  ((sx == width + 100 && sy == by - 200)) || fail "dropped at $((width + 100)),$((by - 200)), it is at $sx,$sy"
}

case_output_scale() {
  # Dragged onto an output of scale 2 and let go, a still pet is drawn there at twice the pixels
  # at once, not magnified from its picture of the first output.
  [[ $compositor == sway ]] || skip "sway only (KWin gives all its virtual outputs one scale)"
  with_pointer=1 start_layers "$packs/still.zip"
  swaymsg -q create_output
  swaymsg -q output HEADLESS-2 resolution $((2 * width))x$((2 * height)) position $width 0 scale 2
  layout_width=$((2 * width))
  until_ 20 eval 'blobs output-scale HEADLESS-1; [[ -n $blobs ]]' || fail "no pet on the screen"
  sleep 1
  read -r bx by bw bh <<<"$blobs"
  drag $((bx + bw / 2)) $((by + bh / 2)) $((width + 100 - bx)) -200
  release
  point 20 20
  sleep 1
  blobs output-scale-second HEADLESS-2
  [[ -n $blobs ]] || fail "the pet is not on the second output"
  read -r sx sy sw sh <<<"$blobs"
  local blur
  blur=$(edge_blur "$out/$compositor-output-scale-second.png" $sx $sy $sw $sh)
  echo "on the second output at $sx,$sy ${sw}x$sh pixels, its edge $blur pixels between"
  ((sw >= 160 && sw <= 166)) || fail "the disc is $sw pixels wide at scale 2, not twice 81"
  ((blur <= 2)) || fail "the disc's edge is $blur pixels wide: magnified, not drawn at scale 2"
}

case_undecorated() {
  # In GNOME through XWayland: no frame, and out of the task list and Alt+Tab, where an ordinary
  # X11 window beside it is listed.
  [[ $compositor == gnome ]] || skip "gnome only"
  needs xmessage
  start_compositor
  xmessage -name ordinary "an X11 window" >>"$work/xmessage.log" 2>&1 &
  pids+=($!)
  start_meadow "$packs/still.zip"
  until_ 20 pet Still || fail "no pet among the windows: $(windows | tr '\n' ';')"
  until_ 10 eval 'titled | grep -q .' || fail "no X11 window"
  local said
  said=$(gnome_eval "const M = imports.gi.Meta;
    const tab = global.display.get_tab_list(M.TabList.NORMAL, null).map(w => w.get_title());
    global.get_window_actors().map(a => a.meta_window)
      .filter(w => w.get_title() != 'gnome-shell').map(w => {
      const f = w.get_frame_rect(), b = w.get_buffer_rect();
      return [w.get_title(), w.decorated ? 'decorated' : 'bare',
        f.width == b.width && f.height == b.height ? 'unframed' : 'framed',
        w.skip_taskbar ? 'untasked' : 'tasked', tab.includes(w.get_title()) ? 'tab' : 'notab']
        .join(' '); }).join(';')")
  echo "$said"
  grep -q "^Still · Wanderkin bare unframed untasked notab$" <<<"${said//;/$'\n'}" ||
    fail "Still is not bare, unframed and out of the lists: $said"
  grep -q "^ordinary decorated .* tasked tab$" <<<"${said//;/$'\n'}" ||
    fail "the ordinary window is not listed as one: $said"
}

case_transparent() {
  # Through XWayland the pet's transparent pixels show what is beneath it: its window's corner
  # looks as the desktop did before the pet came, its middle is the disc.
  [[ $compositor == gnome ]] || skip "gnome only"
  start_compositor
  sleep 1
  shot bare || fail "no screenshot"
  start_meadow "$packs/still.zip"
  until_ 20 eval 'blobs transparent; [[ -n $blobs ]]' || fail "no pet on the screen"
  pet Still
  local corner bare middle
  corner=$(python3 "$work/png.py" pixel "$out/$compositor-transparent.png" $((x + 1)) $((y + 1)))
  bare=$(python3 "$work/png.py" pixel "$out/$compositor-bare.png" $((x + 1)) $((y + 1)))
  middle=$(python3 "$work/png.py" pixel "$out/$compositor-transparent.png" $((x + w / 2)) $((y + h / 2)))
  echo "the pet's window at $x,$y ${w}x$h: its corner $corner (bare $bare), its middle $middle"
  [[ $corner == "$bare" ]] || fail "the pet's corner is $corner, the desktop beneath $bare"
  read -r r g b <<<"$middle"
  ((r > 180 && g < 80 && b < 80)) || fail "the pet's middle is $middle, not its disc"
}

case_turns() {
  # A walker let go near the edge it walks to turns there and walks back, all of it on the output.
  pointer_cases
  with_pointer=1 start_layers "$packs/walker.zip"
  until_ 20 pet Walker || fail "no pet among the windows: $(windows | tr '\n' ';')"
  local from=$x
  until_ 5 eval 'pet Walker; [[ $x != "$from" ]]' || fail "Walker did not walk"
  local heading=$((x > from ? 1 : -1))
  # Taken to 60 points from that edge, along the bottom.
  local to=$((heading > 0 ? width - w - 60 : 60))
  pet Walker
  drag $((x + w / 2)) $((y + h / 2)) $((to - x)) 0
  release
  point 20 300
  pet Walker
  local last=$x turned=0
  for _ in $(seq 1 40); do
    sleep 0.2
    pet Walker
    ((x >= 0 && x + w <= width)) || fail "Walker left the output: at x $x"
    if ((heading * (x - last) < 0)); then
      turned=1
      break
    fi
    last=$x
  done
  ((turned)) || fail "Walker did not turn at the edge: at x $x"
  echo "turned at x $last, heading $heading"
}

case_noway() {
  # A Wayland session with neither a layer shell nor XWayland: meadow says so and ends with
  # status 1, without aborting in Qt.
  [[ $compositor == weston ]] || skip "weston only"
  desktop_group "$work/compositor.log" weston --backend=headless-backend.so --use-pixman \
    --socket=wayland-e2e --width="$width" --height="$height"
  export WAYLAND_DISPLAY=wayland-e2e
  until_ 10 test -S "$XDG_RUNTIME_DIR/wayland-e2e" || fail "weston did not start"
  local status=0
  timeout 20 "$MEADOW" "$packs/still.zip" 2>"$work/err" || status=$?
  echo "meadow: status $status: $(cat "$work/err")"
  [[ $status == 1 ]] || fail "meadow ended with status $status: $(cat "$work/err")"
  grep -qi "layer shell" "$work/err" && grep -qi "xwayland" "$work/err" ||
    fail "meadow did not say why: $(cat "$work/err")"
}

case_bare_menu() {
  # Qt on its Wayland plugin (sway without its XWayland; KWin keeps its own, and Qt is told): the
  # pet's menu is a popup of its layer surface, not a window that the compositor tiles over the
  # output. As in menu it opens above the pet and Close closes the pet; a click elsewhere dismisses
  # it, and the item under the pointer is highlighted.
  case $compositor in
    sway) sway_xwayland=disable ;;
    kwin) export QT_QPA_PLATFORM=wayland ;;
    *) skip "pets are layer surfaces in sway and KWin" ;;
  esac
  with_pointer=1 start_layers "$packs/still.zip"
  until_ 20 eval 'blobs menu-before; [[ -n $blobs ]]' || fail "no pet on the screen"
  read -r bx by bw bh <<<"$blobs"
  point $((bx + bw / 2)) $((by + bh / 2))
  sleep 0.3
  shot menu-before
  click 273
  sleep 1
  shot menu
  local menu mx my mw mh
  menu=$(python3 "$work/png.py" diff "$out/$compositor-menu-before.png" "$out/$compositor-menu.png")
  echo "the menu: $menu; the pet: $blobs"
  read -r mx my mw mh <<<"$menu"
  ((mh > 40 && mw > 40)) || fail "no menu opened: what changed is '$menu'"
  ((mw < width / 2 && mh < height / 2)) || fail "the menu ($menu) is a window over the output"
  ((my + mh <= by + 2)) || fail "the menu ($menu) covers the pet (at $bx,$by)"
  ((mx <= bx + bw / 2 + 2 && bx + bw / 2 <= mx + mw)) ||
    fail "the menu ($menu) is not at the pointer ($((bx + bw / 2)))"
  # Elsewhere, on the bare desktop.
  point 40 40
  click
  sleep 0.5
  point $((bx + bw / 2)) $((by + bh / 2))
  sleep 0.3
  shot dismissed
  local left
  left=$(python3 "$work/png.py" diff "$out/$compositor-menu-before.png" \
    "$out/$compositor-dismissed.png")
  [[ -z $left ]] || fail "a click elsewhere left the menu open: what changed is '$left'"
  click 273
  sleep 1
  shot reopened
  # Walk, the first item, under the pointer: its row's far end is highlighted.
  point $((mx + mw / 3)) $((my + mh / 8))
  sleep 0.5
  shot hovered
  local plain lit
  plain=$(python3 "$work/png.py" pixel "$out/$compositor-reopened.png" $((mx + mw - 8)) \
    $((my + mh / 8)))
  lit=$(python3 "$work/png.py" pixel "$out/$compositor-hovered.png" $((mx + mw - 8)) \
    $((my + mh / 8)))
  [[ -n $plain && $plain != "$lit" ]] || fail "the item under the pointer is not highlighted ($plain)"
  # Close, the last of its four items.
  point $((mx + mw / 3)) $((my + mh * 7 / 8))
  click
  until_ 5 eval 'blobs closed; [[ -z $blobs ]]' || fail "Still is still there after Close was chosen"
}

case_cost() {
  # For the benchmarks (bench/wayland-pets.sh): the pets in $COST_PACKS walking, as layer surfaces
  # or through XWayland (COST_WAY), and what the session spends on them once they have settled:
  # the CPU time of the compositor, its XWayland and meadow over COST_ROUNDS rounds of
  # COST_SECONDS each, as "cost: WAY compositor C xwayland X meadow M total T" in per cent of a
  # core, each the median of the rounds.
  [[ $compositor == @(sway|kwin) ]] || skip "pets are layer surfaces in sway and KWin"
  [[ -d ${COST_PACKS:-} ]] || skip "no packs (COST_PACKS)"
  local way=${COST_WAY:-layers} forced= said="as Wayland layer surfaces"
  [[ $way == xwayland ]] && forced=xwayland said="through XWayland"
  start_compositor
  local session=$desktop_leader
  WANDERKIN_PETS=$forced start_meadow "$COST_PACKS"/*.zip
  until_ 10 grep -qx "meadow: pets $said" "$work/meadow.log" ||
    fail "meadow did not say it shows pets $said: $(cat "$work/meadow.log")"
  # Loaded: no kennel runs left; then a while for the walks to have begun.
  until_ 60 eval '! pgrep -P "$meadow" kennel >/dev/null' || fail "meadow's loads did not end"
  sleep "${COST_SETTLE:-5}"
  python3 - "$way" "$session" "$meadow" "${COST_ROUNDS:-3}" "${COST_SECONDS:-10}" "$DISPLAY" <<'PY'
import os, sys, time
way, session, meadow = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rounds, seconds, display = int(sys.argv[4]), float(sys.argv[5]), sys.argv[6]
def table():
    procs = {}
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            stat = open("/proc/%s/stat" % pid).read()
            argv = open("/proc/%s/cmdline" % pid, "rb").read().split(b"\0")
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        rest = stat[stat.rindex(")") + 2:].split()
        # sway's XWayland leaves its tree (wlroots starts it through a second fork): it is the
        # one serving the session's display.
        if comm == "Xwayland" and display.encode() in argv:
            comm = "xwayland-of-session"
        procs[int(pid)] = (int(rest[1]), comm, int(rest[11]) + int(rest[12]))
    return procs
def spent():
    # Each process under the session's leader or meadow, by what it is; what runs in the
    # meadow's own tree (kennel) is meadow's.
    procs = table()
    where = {}
    def kind(pid):
        seen = []
        while pid in procs and pid not in where:
            seen.append(pid)
            if pid == meadow:
                where[pid] = "meadow"
                break
            if pid == session:
                where[pid] = "compositor"
                break
            pid = procs[pid][0]
        found = where.get(pid)
        for p in seen:
            where[p] = found
        return found
    ticks = {}
    for pid, (_, comm, used) in procs.items():
        k = "xwayland" if comm == "xwayland-of-session" else kind(pid)
        if k:
            ticks[(pid, k)] = used
    return ticks
hz = os.sysconf("SC_CLK_TCK")
figures = {"compositor": [], "xwayland": [], "meadow": [], "total": []}
for _ in range(rounds):
    before, start = spent(), time.monotonic()
    time.sleep(seconds)
    after, took = spent(), time.monotonic() - start
    sums = {"compositor": 0, "xwayland": 0, "meadow": 0}
    for key, used in after.items():
        sums[key[1]] += used - before.get(key, 0)
    sums["total"] = sum(sums.values())
    for k, v in sums.items():
        figures[k].append(100.0 * v / hz / took)
def median(v):
    v = sorted(v)
    return v[len(v) // 2] if len(v) % 2 else (v[len(v) // 2 - 1] + v[len(v) // 2]) / 2
print("cost:", way, " ".join("%s %.1f" % (k, median(v)) for k, v in figures.items()))
print("rounds:", way, " ".join("%s %s" % (k, ",".join("%.1f" % x for x in v)) for k, v in figures.items()))
PY
  kill -0 "$meadow" 2>/dev/null || fail "meadow ended: $(tail -n 5 "$work/meadow.log")"
  shot "cost-$way" || true
}

case_hold() {
  # For a developer: the session with two pets, its environment in $work/held.env, for an hour.
  start_compositor
  start_meadow "$packs/walker.zip" "$packs/still.zip"
  env | grep -E '^(DISPLAY|WAYLAND_DISPLAY|DBUS_SESSION_BUS_ADDRESS|XAUTHORITY|SWAYSOCK|XDG_RUNTIME_DIR)=' |
    sed 's/^/export /' >"$out/held.env"
  echo "held: $out/held.env"
  sleep 3600 &
  wait $!
}

"case_$case"
echo "ok: $compositor $case"
