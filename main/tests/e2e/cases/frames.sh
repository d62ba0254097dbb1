# A pet whose frames have different outlines, one of them an image the record lacks: every frame
# shows exactly its own picture, and what lies beneath wherever it has none, for as long as its
# ticks say, with and without a compositor. Sampled as often as the server answers, so that a
# frame shown wrong for a moment is seen.

# The character of makepack's "frames" pack, with the record's green image taken out, through a
# kennel of its own beside a copy of meadow.
frames_meadow() {
  local real
  real=$(dirname "$MEADOW")
  mkdir -p "$work/frames/bin"
  cp "$real/meadow" "$real/meadow-desktop" "$work/frames/bin/"
  ln -s "$real/../share" "$work/frames/share"
  "$MAKEPACK" "$packs/frames.zip" Frames frames frames
  local green missing
  green="images/$(printf 'c%.0s' {1..64}).png"
  missing="images/$(printf 'd%.0s' {1..64}).png"
  printf '#!/bin/sh\n"%s/kennel" "$@" | sed "s|\\"Image\\":\\"%s\\"|\\"Image\\":\\"%s\\"|g"\n' \
    "$real" "$green" "$missing" >"$work/frames/bin/kennel"
  chmod +x "$work/frames/bin/kennel"
  MEADOW=$work/frames/bin/meadow start_meadow "$packs/frames.zip"
}

# frames_seen: samples the pet for four seconds and fails on any picture that is not one of its
# frames, or on frames not seen for their share of the time.
frames_seen() {
  "$PROBE" backdrop 3080c0 >/dev/null 2>&1 &
  pids+=($!)
  wait_window backdrop backdrop
  frames_meadow
  wait_window pet "Frames · Wanderkin"
  # Over the desktop near the main screen's top-left corner, as a user may put it: away from any
  # panel that shares the bottom edge (fluxbox's toolbar on two screens does) and from a window
  # of the desktop's own in the middle (fluxbox's complaint about the wallpaper, now and then).
  local mx my mw mh
  read -r mx my mw mh <<<"$E2E_MAIN"
  local to_x=$((mx + mw / 10)) to_y=$((my + mh / 10))
  sleep 1.2  # past the checks that put a new pet back where it was placed
  xdotool windowmove "$pet" "$to_x" "$to_y"
  until_ 10 eval 'geometry "$pet"; ((x == to_x && y == to_y))' ||
    fail "the pet did not move to $to_x,$to_y: it stands at $x,$y"
  # The red square fills the window (40 pixels at 1.5 points a pixel); the blue one stands on the
  # same feet, its 30 points in the middle of the bottom. The points: a corner above the blue, one
  # beside it low down, the middle of the blue, and one just off its top-left corner.
  local s
  s=$(pixels_per_point)
  ((width == 60 * s && height == 60 * s)) || fail "the pet is ${width}x$height, not $((60 * s)) square"
  local corner="$((x + 5 * s)),$((y + 5 * s))" side="$((x + 5 * s)),$((y + 50 * s))"
  local middle="$((x + 30 * s)),$((y + 45 * s))" edge="$((x + 14 * s)),$((y + 31 * s))"
  "$PROBE" watch 4 "$corner" "$side" "$middle" "$edge" >"$work/samples" ||
    fail "the screen could not be sampled"
  geometry "$pet"
  ((x == to_x && y == to_y)) || fail "the pet moved to $x,$y while it was sampled"
  mkdir -p "$ARTIFACTS"
  "$PROBE" save "$ARTIFACTS/$case.png"
  local red="220 30 30" blue="30 30 220" desk="48 128 192" verdict
  # Without a compositor a shrinking outline uncovers the window manager's frame, and what lies
  # beneath must be drawn again by its own program: for a moment, far shorter than a tick, the
  # screen shows neither. With one, nothing but the pet's frames is ever seen.
  local moment=0
  [[ $E2E_COMPOSITED == yes ]] || moment=0.01
  verdict=$(awk -F';' -v red="$red" -v blue="$blue" -v desk="$desk" -v seconds=4 \
    -v moment="$moment" '
    { total++ }
    $1 == red && $2 == red && $3 == red && $4 == red { n["red"]++; run = 0; next }
    $1 == desk && $2 == desk && $3 == blue && $4 == desk { n["blue"]++; run = 0; next }
    $1 == desk && $2 == desk && $3 == desk && $4 == desk { n["none"]++; run = 0; next }
    { n["wrong"]++; if (++run > longest) longest = run; if (!bad) bad = $0 }
    END {
      printf "%d samples: red %d, blue %d, none %d, wrong %d", total, n["red"], n["blue"],
        n["none"], n["wrong"]
      if (bad) printf " (first: %s; at most %.1f ms in a row)", bad, longest * seconds * 1000 / total
      # Of every 10 ticks, red shows 6, blue 2 and none 2: each at least half its share.
      ok = total >= 100 && longest * seconds <= moment * total && n["blue"] >= total / 10 &&
           n["none"] >= total / 10 && n["red"] >= total * 0.3
      print ok ? " ok" : " FAIL"
    }' "$work/samples")
  echo "$case: $verdict"
  [[ $verdict == *" ok" ]] || fail "the pet's frames: $verdict"
}

case_frames() {
  start_desktop
  frames_seen
}

case_frames_composited() {
  if desktop_composites "${E2E_WM:-openbox}"; then
    echo "skip: frames_composited is for window managers that do not composite ($E2E_WM does: see frames)"
    exit 77
  fi
  if [[ ${E2E_WM:-openbox} == fluxbox ]]; then
    # Fluxbox draws its frame's own white behind a translucent window that has a bounding shape,
    # and xcompmgr blends it in. The pet keeps one all the same: IceWM copies no input shape onto
    # its frames, so without a bounding shape the pet's whole rectangle would take every click.
    echo "skip: frames_composited: fluxbox's frame shows white behind a shaped translucent window"
    exit 77
  fi
  start_desktop compositor
  frames_seen
}
