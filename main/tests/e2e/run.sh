#!/usr/bin/env bash
# End-to-end cases for meadow on a real X server of their own: run.sh CASE
# The environment names the programs: MEADOW (kennel lies beside it), PROBE, MAKEPACK, the labels
# file LABELS, and ARTIFACTS, a directory for screenshots. Every process started here is ended on
# every way out, and the temporary HOME goes with them.
set -euo pipefail

work=$(mktemp -d)
pids=()
cleanup() {
  local status=$?
  # Only what still runs as a job of ours: a process that was waited for is gone, and its pid
  # may belong to somebody else's process by now.
  local live
  live=" $(jobs -p | tr '\n' ' ') "
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    [[ $live == *" ${pids[i]} "* ]] && kill "${pids[i]}" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do [[ $live == *" $pid "* ]] && wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

fail() {
  echo "FAIL: $*" >&2
  [[ -n ${DISPLAY:-} ]] && xwininfo -root -tree >&2 2>/dev/null
  if [[ -n ${DISPLAY:-} ]]; then
    mkdir -p "$ARTIFACTS"
    "$PROBE" save "$ARTIFACTS/$case-failure.png" 2>/dev/null || true
    echo "screenshot: $ARTIFACTS/$case-failure.png" >&2
  fi
  [[ -f $work/meadow.log ]] && sed 's/^/meadow: /' "$work/meadow.log" >&2
  exit 1
}

# until_ SECONDS COMMAND...: polls COMMAND every tenth of a second until it succeeds.
until_() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
}

# holds SECONDS COMMAND...: COMMAND succeeds every tenth of a second for SECONDS; fails at the
# first time it does not. For what must stay so once it is so.
holds() {
  local deadline=$((SECONDS + $1))
  shift
  while ((SECONDS < deadline)); do
    "$@" || return 1
    sleep 0.1
  done
}

# start_desktop [compositor]: an X server with a window manager (desktop.sh).
source "$(dirname "${BASH_SOURCE[0]}")/desktop.sh"

# The X server's pixels per point on this run's desktop.
pixels_per_point() { [[ ${E2E_SCALE:-1} == @(2|dpi) ]] && echo 2 || echo 1; }

start_meadow() {
  "${MEADOW:?}" "$@" >>"$work/meadow.log" 2>&1 &
  meadow=$!
  pids+=("$meadow")
}

running() { kill -0 "$meadow" 2>/dev/null; }

# The viewable window titled exactly $1, printed; fails while there is none.
visible() {
  local id
  id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n1) || return 1
  [[ -n $id ]] && echo "$id"
}
# wait_window VAR TITLE: waits for the window and stores its id in VAR.
wait_window() {
  local id="" title=$2 before=""
  until_ 30 eval 'id=$(visible "$title")' || fail "no window titled \"$title\""
  printf -v "$1" '%s' "$id"
  # Some window managers (KWin, Fluxbox) show a new window at first where it does not stay, and
  # the pet goes back: wait until it holds its place for a moment (a walking pet, its height).
  until_ 3 eval 'geometry "$id"; [[ $before == "$x,$y,$height" ]] || { before="$x,$y,$height"; sleep 0.3; false; }' ||
    until_ 3 eval 'geometry "$id"; [[ $before == "$y,$height" ]] || { before="$y,$height"; sleep 0.3; false; }' ||
    true
}

# geometry ID: sets x, y, width, height to the window's place on the screen.
geometry() {
  local info
  info=$(xwininfo -id "$1") || fail "window $1 is gone"
  x=$(awk '/Absolute upper-left X/ {print $4}' <<<"$info")
  y=$(awk '/Absolute upper-left Y/ {print $4}' <<<"$info")
  width=$(awk '/Width:/ {print $2}' <<<"$info")
  height=$(awk '/Height:/ {print $2}' <<<"$info")
}
x_of() {
  geometry "$1"
  echo "$x"
}

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run" LANGUAGE=en LC_ALL=C.UTF-8
# meadow's own record of its pets, the autostart entry and kennel's library, in this run's home too.
export XDG_STATE_HOME="$work/home/.local/state" XDG_CONFIG_HOME="$work/home/.config"
export XDG_DATA_HOME="$work/home/.local/share"
mkdir -p "$HOME" "$work/packs"
mkdir -m 700 "$XDG_RUNTIME_DIR"
unset WAYLAND_DISPLAY XDG_SESSION_TYPE QT_QPA_PLATFORM
packs="$work/packs"
"$MAKEPACK" "$packs/still.zip" Still still idle
"$MAKEPACK" "$packs/walker.zip" Walker walker walk
"$MAKEPACK" "$packs/blink.zip" Blink blink blink
library="Wanderkin · $("$PROBE" label 0 "$LABELS")"

# The work area of the main screen, "x y width height" in pixels: new pets stand on its bottom.
main_area() {
  local ax ay aw ah mx my mw mh
  read -r ax ay aw ah <<<"$(workarea)"
  read -r mx my mw mh <<<"${E2E_MAIN:-$ax $ay $aw $ah}"
  local left=$((ax > mx ? ax : mx)) top=$((ay > my ? ay : my))
  local right=$((ax + aw < mx + mw ? ax + aw : mx + mw))
  local bottom=$((ay + ah < my + mh ? ay + ah : my + mh))
  echo "$left $top $((right - left)) $((bottom - top))"
}

# The pet's left edge for a pack, in pixels: the main work area's left edge plus 15 % of its
# width plus the first two hex digits of its hash over 512, reckoned in points and rounded there.
expected_x() {
  local n=$((16#$(sha256sum "$1" | cut -c1-2))) s area_x area_w
  s=$(pixels_per_point)
  read -r area_x _ area_w _ <<<"$(main_area)"
  awk -v n="$n" -v s="$s" -v ax="$area_x" -v aw="$area_w" \
    'BEGIN { w = aw / s; v = w * (0.15 + n / 512); r = int(v + 0.5); print ax + r * s }'
}
# The bottom edge of the main work area, in pixels.
area_bottom() {
  local area_y area_h
  read -r _ area_y _ area_h <<<"$(main_area)"
  echo $((area_y + area_h))
}

# A right click on the middle of pet $1, and its context menu shown.
open_menu() {
  geometry "$1"
  local before
  before=$(xdotool search --onlyvisible --classname meadow | wc -l)
  xdotool mousemove --sync $((x + width / 2)) $((y + height / 2)) click 3
  until_ 10 sh -c "[ \$(xdotool search --onlyvisible --classname meadow | wc -l) -gt $before ]" ||
    fail "no context menu on $1"
}
# The menu of pet $1, which takes the keyboard, gets keys $2...
menu_keys() {
  open_menu "$1"
  shift
  xdotool key --delay 50 "$@"
}

# On the desktop, meadow with an empty library: its library window in $window, its place in x, y,
# width and height, and the pixels per point in s.
first_library() {
  start_meadow
  wait_window window "$library"
  geometry "$window"
  s=$(pixels_per_point)
}

case_headless() {
  # Without any display meadow says so and ends, instead of crashing in Qt.
  local status=0
  env -u DISPLAY "$MEADOW" "$packs/still.zip" 2>"$work/err" || status=$?
  [[ $status == 1 ]] || fail "meadow without a display ended with status $status"
  grep -q "no display" "$work/err" || fail "meadow said: $(cat "$work/err")"
  # What it ignores it says, with the reason, before it finds no display.
  env -u DISPLAY "$MEADOW" --bogus "$work/notes.txt" 2>"$work/err" || true
  grep -q "ignoring --bogus: not an option of meadow" "$work/err" &&
    grep -q "ignoring $work/notes.txt: not a character pack" "$work/err" ||
    fail "ignored arguments were reported as: $(cat "$work/err")"
  # A display that cannot be opened, or a way for pets that cannot be had, is a message too.
  status=0
  env DISPLAY=:4999 "$MEADOW" 2>"$work/err" || status=$?
  [[ $status == 1 ]] && grep -q "cannot open the X display :4999" "$work/err" ||
    fail "meadow with a missing X display ended with status $status: $(cat "$work/err")"
  status=0
  env -u DISPLAY WAYLAND_DISPLAY=none WANDERKIN_PETS=x11 "$MEADOW" 2>"$work/err" || status=$?
  [[ $status == 1 ]] && grep -q "pets as X11 windows need an X display" "$work/err" ||
    fail "meadow forced to X11 without X ended with status $status: $(cat "$work/err")"
  # Usage and version need no display at all, and go to standard output.
  local out
  out=$(env -u DISPLAY "$MEADOW" --help 2>"$work/err") || fail "meadow --help failed: $(cat "$work/err")"
  [[ $out == *"Usage: "*"meadow [options] [LINK|PACK.zip...]"* && $out == *"--version"* ]] ||
    fail "meadow --help printed: $out"
  out=$(env -u DISPLAY "$MEADOW" -v 2>"$work/err") || fail "meadow -v failed: $(cat "$work/err")"
  [[ $out =~ ^meadow\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "meadow -v printed: $out"
}

case_library() {
  start_desktop
  local s
  first_library
  [[ $width == $((428 * s)) && $height == $((205 * s)) ]] ||
    fail "library window is ${width}x$height pixels at $s a point"
  # The window manager's close, asked as a pager asks it, with nothing else going on, ends the
  # application.
  "$PROBE" close "$window" || fail "the close request was not sent"
  until_ 10 eval '! xwininfo -id "$window" >/dev/null 2>&1' || fail "the library window did not close"
  until_ 10 eval '! running' || fail "meadow still runs after its library window closed"
  wait "$meadow" || fail "meadow ended with status $?"
}

case_firstrun() {
  # An empty library leads to the sample character: its button, one click, and Pip walks.
  start_desktop
  local s
  first_library
  # Ctrl+O opens the file chooser, as in every program here; Escape closes it again.
  xdotool windowactivate --sync "$window" key --clearmodifiers ctrl+o 2>/dev/null || true
  # It says what it is for.
  local chooser title
  title=$("$PROBE" label 17 "$LABELS")
  wait_window chooser "$title"
  xdotool windowactivate --sync "$chooser" key --clearmodifiers Escape 2>/dev/null || true
  until_ 10 eval '! visible "$title" >/dev/null' || fail "the file chooser stayed open"
  # The keyboard starts at the picker, which offers Pip; Enter there is Show.
  xdotool windowactivate --sync "$window" key --clearmodifiers Return 2>/dev/null || true
  wait_window pip "Pip · Wanderkin"
  until_ 10 eval '! visible "$library" >/dev/null' || fail "the library window stayed shown"
  HOME=$HOME "$(dirname "$MEADOW")/kennel" list | grep -q '"Name":"Pip"' ||
    fail "Pip is not in the library: $(HOME=$HOME "$(dirname "$MEADOW")/kennel" list)"
}

case_pets() {
  start_desktop
  # A relative path is made absolute by the launch that got it.
  (cd "$packs" && exec "$MEADOW" still.zip >>"$work/meadow.log" 2>&1) &
  meadow=$!
  pids+=("$meadow")
  wait_window still "Still · Wanderkin"
  grep -qx "meadow: pets as X11 windows" "$work/meadow.log" || fail "meadow did not say how pets show"
  geometry "$still"
  [[ $x == $(expected_x "$packs/still.zip") ]] || fail "Still at x $x, not $(expected_x "$packs/still.zip")"
  # A window manager may move a new window once more as it takes it on; the pet goes back.
  until_ 3 eval 'geometry "$still"; [[ $((y + height)) == $(area_bottom) ]]' ||
    fail "Still's bottom at $((y + height)), not $(area_bottom)"
  until_ 10 eval '! visible "$library" >/dev/null' || fail "the library window stayed shown"
  # The pet asks for these before it is mapped and again once it is shown; the window manager
  # writes what it grants in its own time.
  local states
  until_ 5 eval 'states=$(xprop -id "$still" _NET_WM_STATE)
                 [[ $states == *_NET_WM_STATE_SKIP_TASKBAR* && $states == *_NET_WM_STATE_SKIP_PAGER* &&
                    $states == *_NET_WM_STATE_ABOVE* ]]' ||
    fail "not all of SKIP_TASKBAR, SKIP_PAGER and ABOVE in $states"
  until_ 5 eval 'xprop -id "$still" _NET_WM_DESKTOP | grep -q "= 4294967295$"' ||
    fail "not on all desktops: $(xprop -id "$still" _NET_WM_DESKTOP)"

  # A second launch hands its pack to the running instance and ends.
  (cd / && timeout 20 "$MEADOW" "$packs/walker.zip") || fail "the second launch did not end well"
  wait_window walker "Walker · Wanderkin"
  running || fail "the first instance ended"
  # It walks left from where it started, to the edge, and turns there.
  # (6 points a tick: it stands on the edge itself for one tick only.)
  until_ 20 eval '(($(x_of "$walker") <= 30))' || fail "Walker never reached the left edge"
  until_ 10 eval '(($(x_of "$walker") > 60))' || fail "Walker did not turn at the edge"
  # The resting pet has not moved.
  [[ $(x_of "$still") == $(expected_x "$packs/still.zip") ]] || fail "Still moved"

  # The menu has four items: the fourth from the top is also the last, and it closes the pet.
  menu_keys "$still" Down Down Down Down Return
  until_ 10 eval '! visible "Still · Wanderkin" >/dev/null' || fail "Still was not closed"
  running || fail "meadow ended with a pet still on screen"
  menu_keys "$walker" Up Return
  until_ 10 eval '! running' || fail "meadow still runs after its last pet closed"
  wait "$meadow" || fail "meadow ended with status $?"
}

case_reopen() {
  start_desktop
  start_meadow "$packs/still.zip"
  wait_window still "Still · Wanderkin"
  until_ 10 eval '! visible "$library" >/dev/null' || fail "the library window stayed shown"
  # Launching again with nothing to open is the reopen event: the library window comes back.
  timeout 20 "$MEADOW" || fail "the second launch did not end well"
  wait_window window "$library"
  visible "Still · Wanderkin" >/dev/null || fail "Still went away"

  # A crashed instance leaves its socket behind; the next launch takes its place.
  kill -KILL "$meadow"
  wait "$meadow" 2>/dev/null || true
  compgen -G "$XDG_RUNTIME_DIR/*.instance" >/dev/null || fail "no socket was left behind"
  until_ 10 eval '! visible "$library" >/dev/null' || fail "the crashed instance's window stayed"
  start_meadow "$packs/still.zip"
  wait_window still "Still · Wanderkin"
  running || fail "the new instance ended"

  # Ctrl+Q in the library window quits, pets on screen or not.
  timeout 20 "$MEADOW" || fail "the reopening launch did not end well"
  wait_window window "$library"
  xdotool windowactivate --sync "$window" key --clearmodifiers ctrl+q
  until_ 10 eval '! running' || fail "Ctrl+Q did not quit"
  wait "$meadow" || fail "meadow ended with status $?"
}

case_link() {
  start_desktop
  "$(dirname "$MEADOW")/kennel" import "$packs/still.zip" >/dev/null || fail "kennel import failed"
  local link
  link="wanderkin-desktop://add/still/$(sha256sum "$packs/still.zip" | cut -c1-64)"
  # The scheme is compared exactly: in capitals it is some other URL, and nothing loads.
  start_meadow "WANDERKIN-DESKTOP${link#wanderkin-desktop}"
  wait_window window "$library"
  # The link itself reaches the running instance as typed and brings the saved character out.
  timeout 20 "$MEADOW" "$link" || fail "the launch with the link did not end well"
  wait_window still "Still · Wanderkin"
  grep -qx "meadow: pets as X11 windows" "$work/meadow.log" || fail "meadow did not say how pets show"
  geometry "$still"
  [[ $x == $(expected_x "$packs/still.zip") ]] || fail "Still at x $x"
}

case_stuck_list() {
  # A kennel whose listing never ends: the library window is shown all the same, and a second
  # launch's pack is taken and shown meanwhile.
  start_desktop
  local real
  real=$(dirname "$MEADOW")
  mkdir -p "$work/stuck/bin"
  cp "$real/meadow" "$real/meadow-desktop" "$work/stuck/bin/"
  ln -s "$real/../share" "$work/stuck/share"
  printf '#!/bin/sh\n[ "$1" = list ] && echo $$ >>"%s" && exec sleep 600\nexec "%s/kennel" "$@"\n' \
    "$work/stuck/lists" "$real" >"$work/stuck/bin/kennel"
  chmod +x "$work/stuck/bin/kennel"
  MEADOW=$work/stuck/bin/meadow start_meadow
  wait_window window "$library"
  (cd / && timeout 20 "$work/stuck/bin/meadow" "$packs/still.zip") ||
    fail "the second launch was not answered"
  wait_window still "Still · Wanderkin"
  running || fail "meadow ended"
  # Quitting does not wait for the listings, nor leave them running.
  (cd / && timeout 20 "$work/stuck/bin/meadow") || fail "the third launch was not answered"
  wait_window window "$library"
  xdotool windowactivate --sync "$window" key --clearmodifiers ctrl+q 2>/dev/null || true
  until_ 10 eval '! running' || fail "meadow did not quit"
  local pid
  for pid in $(cat "$work/stuck/lists"); do
    until_ 5 eval '! kill -0 "$pid" 2>/dev/null' || fail "a listing lives on as $pid"
  done
}

case_failure() {
  start_desktop
  echo "not a pack" >"$packs/broken.zip"
  start_meadow "$packs/broken.zip"
  wait_window window "$library"
  until_ 20 eval '! pgrep -P "$meadow" kennel >/dev/null' || fail "the load never finished"
  holds 1 eval 'running && visible "$library" >/dev/null' ||
    fail "after a failed load meadow $(running && echo "hid its library window" || echo ended)"
  # It still answers a launch, so its event loop has been through what the failure does.
  timeout 20 "$MEADOW" || fail "meadow did not answer a launch after a failed load"
  running || fail "meadow ended after a failed load"
}

# The desktop shows through the pet's transparent pixels, and clicks there reach it.
see_through() {
  "$PROBE" backdrop 3080c0 >/dev/null 2>&1 &
  pids+=($!)
  wait_window backdrop backdrop
  start_meadow "$packs/still.zip"
  wait_window still "Still · Wanderkin"
  geometry "$still"
  mkdir -p "$ARTIFACTS"
  "$PROBE" save "$ARTIFACTS/$case.png"
  local middle corner
  until_ 10 eval 'middle=$("$PROBE" pixel $((x + width / 2)) $((y + height / 2)))
                  [[ $middle == "220 30 30" ]]' || fail "the pet's middle shows $middle"
  corner=$("$PROBE" pixel $((x + 2)) $((y + 2)))
  [[ $corner == "48 128 192" ]] || fail "a transparent corner shows $corner, not the desktop"
  # Where a click goes, as the server routes it: xdotool's own answer looks for a client window
  # by its WM_STATE, which an unmanaged pet has none of. The window manager copies the pet's
  # input shape onto its frame, where it has one, in its own time.
  local under
  until_ 5 eval 'xdotool mousemove --sync $((x + 2)) $((y + 2))
                 under=$("$PROBE" under "$backdrop")' ||
    fail "a click on a transparent pixel goes to $under"
  xdotool mousemove --sync $((x + width / 2)) $((y + height / 2))
  under=$("$PROBE" under "$still") || fail "a click on the pet goes to $under"
}

# A pet that changes its picture shows each one whole: where the large blue disc reaches beyond
# the small red one (radii of 18 and 42 points on screen), the screen shows the blue or the
# desktop beneath. Without a compositor the window manager's frame follows a shrinking outline a
# moment later, and its own black may show for that moment; so one sample of anything else is
# let pass, but not two in a row (a picture or shape that stayed wrong shows in every sample).
shows_frames() {
  start_meadow "$packs/blink.zip"
  wait_window blink "Blink · Wanderkin"
  geometry "$blink"
  local seen="" colour previous=ok
  local s
  s=$(pixels_per_point)
  until_ 10 eval 'colour=$("$PROBE" pixel $((x + width / 2 + 30 * s)) $((y + height / 2)))
                  seen+="${seen:+, }$colour"
                  if [[ $colour != "30 30 220" && $colour != "48 128 192" ]]; then
                    [[ $previous == ok ]] || fail "the blinking pet showed: $seen"
                    previous=wrong
                  else
                    previous=ok
                  fi
                  [[ $seen == *"30 30 220"* && $seen == *"48 128 192"* ]]' ||
    fail "the blinking pet showed: $seen"
}

case_compositor() {
  start_desktop compositor
  see_through
  shows_frames
}

case_shape() {
  start_desktop  # no compositor: only a shaped window keeps the black out
  see_through
  shows_frames
}

# Cases kept in files of their own.
for file in "$(dirname "${BASH_SOURCE[0]}")"/cases/*.sh; do
  [[ -e $file ]] && source "$file"
done

case=${1:?usage: run.sh headless|library|pets|reopen|link|failure|compositor|shape|drag|menu|...}
"case_$case"
echo "ok: $case"
