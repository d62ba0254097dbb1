# Pictures of the library window in its states, for a person to look at: its menu, a long failure,
# three failures, fifty characters in the picker, a character removed, and the question for one on
# screen. SHOTS_LANGUAGE (en, de,
# ja) is the language; the pictures go to ARTIFACTS/shots-<wm>-<scale>-<language>-<state>.png.
# It checks next to nothing and takes a minute or two, so it is no ctest test: run it by hand, from
# the worktree with the build's programs in the environment (MEADOW, PROBE, MAKEPACK, LABELS,
# ARTIFACTS, as ctest sets them for e2e.*), e.g.
#   E2E_WM=kwin E2E_SCALE=2 SHOTS_LANGUAGE=de main/tests/e2e/run.sh shots
# Sourced by run.sh.

# The library window, in the run's language, in $window.
shots_window() {
  wait_window window "Wanderkin · .*"
}
shots_save() {
  sleep "${2:-1}"
  "$PROBE" save "$ARTIFACTS/shots-$E2E_WM-$E2E_SCALE-$SHOTS_LANGUAGE-$1.png"
}
shots_quit() {
  xdotool windowactivate --sync "$window" key --clearmodifiers ctrl+q 2>/dev/null || true
  until_ 10 eval '! running' || fail "meadow did not quit"
  wait "$meadow" 2>/dev/null || true
}
shots_loads_done() {
  until_ 20 eval '! pgrep -P "$meadow" kennel >/dev/null' || fail "the loads never finished"
}

case_shots() {
  export E2E_WM=${E2E_WM:-mutter}
  local lang=${SHOTS_LANGUAGE:-en}
  SHOTS_LANGUAGE=$lang
  start_desktop
  mkdir -p "$ARTIFACTS"
  local kennel
  kennel="$(dirname "$MEADOW")/kennel"

  # The menu, by F10.
  LANGUAGE=$lang start_meadow
  shots_window
  xdotool windowactivate --sync "$window" key --clearmodifiers F10 2>/dev/null || true
  shots_save menu
  xdotool key Escape
  sleep 0.3

  # A long failure that wraps.
  local long="$packs/a-character-pack-with-a-really-very-long-file-name-that-goes-on-and-on-and-does-not-stop-anywhere-near-the-edge-of-the-window.zip"
  echo "not a pack" >"$long"
  (cd / && LANGUAGE=$lang timeout 20 "$MEADOW" "$long") || fail "the launch with a long name did not end well"
  shots_loads_done
  shots_save long-failure
  shots_quit

  # Three failures, opened quickly.
  echo "not a pack" >"$packs/broken.zip"
  : >"$packs/empty.zip"
  LANGUAGE=$lang start_meadow
  shots_window
  local launches=() bad
  for bad in "$packs/broken.zip" "$packs/empty.zip" "$work/missing.zip"; do
    (cd / && LANGUAGE=$lang timeout 20 "$MEADOW" "$bad") &
    launches+=($!)
  done
  for bad in "${launches[@]}"; do wait "$bad" || true; done
  shots_loads_done
  shots_save three-failures
  shots_quit

  # Fifty characters, two of them on screen.
  local i
  for i in $(seq 1 50); do
    "$MAKEPACK" "$packs/walker-$i.zip" "walker-$i" "walker-$i" idle
    "$kennel" import "$packs/walker-$i.zip" >/dev/null || fail "kennel import walker-$i failed"
  done
  LANGUAGE=$lang start_meadow "$packs/walker-2.zip" "$packs/walker-10.zip"
  wait_window walker2 "walker-2 · Wanderkin"
  wait_window walker10 "walker-10 · Wanderkin"
  (cd / && LANGUAGE=$lang timeout 20 "$MEADOW") || fail "the reopening launch did not end well"
  shots_window
  shots_save fifty-closed
  # The picker has the keyboard: Alt+Down opens its list.
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+Down 2>/dev/null || true
  shots_save fifty-open
  # Escape closes the list (and should leave the window be).
  xdotool key Escape
  shots_save fifty-escaped
  visible "Wanderkin · .*" >/dev/null || {
    echo "shots: Escape in the open list closed the library window" >&2
    (cd / && LANGUAGE=$lang timeout 20 "$MEADOW") || fail "the reopening launch did not end well"
    shots_window
  }
  # Typed into the filter: the list narrows.
  xdotool windowactivate --sync "$window" key --clearmodifiers shift+Tab 2>/dev/null || true
  xdotool type --delay 80 "r-1"
  sleep 0.5
  xdotool key Tab alt+Down
  shots_save fifty-filtered
  xdotool key Return
  sleep 0.3
  shots_save fifty-filter-typed

  # Remove… on the chosen one (walker-1 after the filter), its question, then the answer.
  xdotool key --delay 100 Tab Tab space
  local question
  until_ 10 eval 'question=$(xdotool search --onlyvisible --name "^Wanderkin\$" | head -n1); [[ -n $question ]]' ||
    fail "Remove… asked nothing"
  shots_save remove-question
  # Cancel is the default; the other button is Remove.
  xdotool windowactivate --sync "$question" key --clearmodifiers Tab space 2>/dev/null || true
  sleep 1
  shots_save removed
  "$kennel" list | grep -o '"Name"' | wc -l >"$ARTIFACTS/shots-$E2E_WM-$E2E_SCALE-$lang-count.txt" || true
  xdotool windowactivate --sync "$window" key --clearmodifiers alt+Down 2>/dev/null || true
  shots_save removed-open
  # Remove… on walker-10, which is on screen: its question says the pet goes too; Escape cancels.
  xdotool key Return
  sleep 0.3
  xdotool key --delay 100 Tab Tab space
  until_ 10 eval 'question=$(xdotool search --onlyvisible --name "^Wanderkin\$" | head -n1); [[ -n $question ]]' ||
    fail "Remove… asked nothing"
  shots_save remove-question-on-screen
  xdotool key Escape
  sleep 0.5
  cp "$work/meadow.log" "$ARTIFACTS/shots-$E2E_WM-$E2E_SCALE-$lang-meadow.log"
  shots_quit
}
