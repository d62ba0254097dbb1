# The desktop the end-to-end cases run on, sourced by run.sh (which provides $work, pids, until_,
# fail and $PROBE). start_desktop [compositor] makes it as the environment asks:
#   E2E_WM       openbox (the default), xfwm4, icewm, fluxbox, kwin, metacity or mutter
#   E2E_SCALE    1 (the default); 2, told to Qt by QT_SCALE_FACTOR; or dpi, an Xft.dpi of 192
#   E2E_SCREENS  one (the default), 1024x768; or two monitors side by side, "left" (the main one,
#                1280x800) and "right" (1024x900), so `xrandr --delmonitor right` takes one away
# It exports those three as used, and, in the server's pixels, E2E_MAIN ("x y w h" of the main
# screen), E2E_OTHER (the other one's, empty with one screen), E2E_WORKAREA_BOTTOM (the row below
# the work area: icewm's taskbar and fluxbox's toolbar take the bottom of the screen and say so;
# with two screens the work area is one rectangle over both) and E2E_COMPOSITED (yes or no).
# `workarea` prints the work area as it is now. Everything started here ends with the case.

# The window managers start_desktop knows, and whether one can run here: its own program, and
# what it is started with.
desktop_wms=(openbox xfwm4 icewm fluxbox kwin metacity mutter)
desktop_available() {
  local program=$1
  [[ $1 == kwin ]] && program=kwin_x11
  [[ " ${desktop_wms[*]} " == *" $1 "* ]] && command -v "$program" >/dev/null &&
    { [[ $1 != @(xfwm4|kwin|metacity|mutter) ]] || command -v dbus-run-session >/dev/null; }
}

# The window managers that composite by themselves, as their users run them; for the others
# `start_desktop compositor` adds xcompmgr.
desktop_composites() { [[ $1 == @(xfwm4|metacity|mutter|kwin) ]]; }

# The work area of the current desktop as "x y w h", from _NET_WORKAREA, or the whole X screen
# where the window manager sets none.
workarea() {
  local desktop area
  desktop=$(xprop -root -notype _NET_CURRENT_DESKTOP 2>/dev/null | awk -F' = ' 'NF == 2 {print $2}')
  area=$(xprop -root -notype _NET_WORKAREA 2>/dev/null | awk -F' = ' 'NF == 2 {print $2}' | tr -d ,)
  if [[ -n $area ]]; then
    read -ra area <<<"$area"
    local i=$((4 * ${desktop:-0}))
    ((i + 3 < ${#area[@]})) || i=0
    echo "${area[@]:i:4}"
  else
    xwininfo -root | awk '/Width:/ {w = $2} /Height:/ {h = $2} END {print 0, 0, w, h}'
  fi
}

# The window manager announces itself with a window of its own, named on the root and on
# itself; a window manager that has not got that far may still be setting up, or have died.
desktop_wm_ready() {
  local check
  check=$(xprop -root -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | awk '/window id/ {print $NF}')
  [[ -n $check ]] &&
    xprop -id "$check" -notype _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id # $check$"
}

# desktop_group LOG COMMAND...: runs COMMAND in a process group of its own under a shell whose
# pid goes to pids (and to $desktop_leader). When that shell is told to end, or COMMAND ends, or
# the script that started it is gone without cleaning up (killed, or crashed), the whole group
# ends: helpers and a session bus too, by force after three seconds.
desktop_group() {
  local log=$1
  shift
  bash -c '
    parent=$1
    shift
    set -m
    "$@" &
    group=$!
    set +m
    end() {
      kill -TERM -- -"$group" 2>/dev/null
      for _ in {1..30}; do
        kill -0 -- -"$group" 2>/dev/null || exit 0
        sleep 0.1
      done
      kill -KILL -- -"$group" 2>/dev/null
      exit 0
    }
    trap end TERM INT HUP
    while kill -0 "$parent" 2>/dev/null && kill -0 "$group" 2>/dev/null; do
      sleep 0.5 &
      wait $!
    done
    end' desktop "$$" "$@" </dev/null >>"$log" 2>&1 &
  pids+=($!)
  desktop_leader=$!
}

# desktop_wait SECONDS WHAT COMMAND...: waits for COMMAND to succeed while the window manager runs.
desktop_wait() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@"; do
    kill -0 "$desktop_leader" 2>/dev/null && ((SECONDS < deadline)) ||
      fail "$what; $E2E_WM said: $(tail -n 5 "$work/wm.log" | tr '\n' ' ')"
    sleep 0.1
  done
}

# A panel (icewm's taskbar, fluxbox's toolbar) reserves the bottom of the screen once it is shown.
desktop_panel_ready() { [[ $(workarea) != "0 0 $E2E_SCREEN_SIZE" ]]; }

start_desktop() {
  local wm=${E2E_WM:-openbox} scale=${E2E_SCALE:-1} screens=${E2E_SCREENS:-one} size
  export E2E_WM=$wm E2E_SCALE=$scale E2E_SCREENS=$screens
  [[ " ${desktop_wms[*]} " == *" $wm "* ]] || fail "E2E_WM=$wm: not one of ${desktop_wms[*]}"
  desktop_available "$wm" || fail "E2E_WM=$wm: it is not installed here"
  [[ $scale == @(1|2|dpi) ]] || fail "E2E_SCALE=$scale: not 1, 2 or dpi"
  case $screens in
    one) size=1024x768 ;;
    # One X screen, as Xvfb has one framebuffer, cut into two monitors (RandR 1.5) that Qt and
    # Xinerama-minded window managers take for two screens; the left one is shorter, so the strip
    # below it belongs to no screen.
    two) size=2304x900 ;;
    *) fail "E2E_SCREENS=$screens: not one or two" ;;
  esac

  desktop_group "$work/xvfb.log" Xvfb -displayfd 3 -screen 0 "${size}x24" -noreset -nolisten tcp \
    3>"$work/display"
  until_ 20 test -s "$work/display" || fail "Xvfb did not start"
  export DISPLAY=":$(head -n1 "$work/display")"
  E2E_SCREEN_SIZE="${size%x*} ${size#*x}"
  if [[ $screens == two ]]; then
    # The monitor on the output replaces the output's own; the other one has none.
    xrandr --setmonitor '*left' 1280/338x800/211+0+0 screen >/dev/null &&
      xrandr --setmonitor right 1024/271x900/238+1280+0 none >/dev/null ||
      fail "xrandr could not make two monitors"
    export E2E_MAIN="0 0 1280 800" E2E_OTHER="1280 0 1024 900"
  else
    export E2E_MAIN="0 0 ${size%x*} ${size#*x}" E2E_OTHER=""
  fi

  unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_ENABLE_HIGHDPI_SCALING QT_USE_PHYSICAL_DPI
  if [[ $scale == dpi ]]; then
    echo "Xft.dpi: 192" | xrdb -merge || fail "xrdb could not set Xft.dpi"
  fi

  # The window manager's own settings go to the case's HOME; none of the cases' Qt settings
  # reach it (kwin is a Qt program too).
  local -a command=() env=(env -u QT_QPA_PLATFORM -u DBUS_SESSION_BUS_ADDRESS)
  case $wm in
    openbox) command=(openbox --sm-disable) ;;
    xfwm4) command=(dbus-run-session -- xfwm4 --compositor=on --sm-client-disable) ;;
    icewm) command=(icewm) ;;
    fluxbox)
      # Its defaults, but with no wallpaper: setting one needs a program it does not find, and it
      # says so in a window of its own.
      mkdir -p "$HOME/.fluxbox"
      echo 'background: none' >"$HOME/.fluxbox/overlay"
      command=(fluxbox)
      ;;
    metacity) command=(dbus-run-session -- metacity --sm-disable --compositor=xrender) ;;
    mutter) command=(dbus-run-session -- mutter --x11 --replace --sm-disable) ;;
    kwin)
      command=(dbus-run-session -- kwin_x11 --replace)
      env+=(QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 KWIN_COMPOSE=O2)
      ;;
  esac
  [[ $wm == @(metacity|mutter|xfwm4) ]] && env+=(GSETTINGS_BACKEND=memory)
  desktop_group "$work/wm.log" "${env[@]}" "${command[@]}"
  desktop_wait 30 "$wm did not start" desktop_wm_ready
  if desktop_composites "$wm"; then
    desktop_wait 30 "$wm did not start compositing" "$PROBE" composited
  fi
  if [[ $wm == @(icewm|fluxbox) ]]; then
    desktop_wait 20 "$wm's panel did not reserve its place" desktop_panel_ready
  fi

  if [[ ${1:-} == compositor ]] && ! desktop_composites "$wm"; then
    xcompmgr >/dev/null 2>&1 &
    pids+=($!)
    until_ 20 "$PROBE" composited || fail "xcompmgr did not start"
  fi
  if "$PROBE" composited; then E2E_COMPOSITED=yes; else E2E_COMPOSITED=no; fi
  E2E_WORKAREA_BOTTOM=$(workarea | awk '{print $2 + $4}')
  export E2E_COMPOSITED E2E_WORKAREA_BOTTOM
  [[ $scale == 2 ]] && export QT_SCALE_FACTOR=2
  return 0
}
