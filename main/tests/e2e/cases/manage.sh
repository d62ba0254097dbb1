# Managing the library from its window, as a person reads it through AT-SPI: several failures
# listed at once and cleared by the next success, and a character removed after its question.
# Needs what case_accessible needs (accessible.sh), else skipped. Sourced by run.sh.

# Presses the push button named $1 in meadow's windows, as a screen reader's user does.
accessible_press() {
  AT_SPI_BUS_ADDRESS=$a11y timeout 10 /usr/bin/python3 - "$1" <<'EOF'
import sys, pyatspi

def find(node, depth=0):
    if node is None or depth > 12:
        return None
    try:
        if node.getRoleName() == "push button" and node.name == sys.argv[1]:
            return node
    except Exception:
        return None
    for i in range(node.childCount):
        found = find(node.getChildAtIndex(i), depth + 1)
        if found is not None:
            return found
    return None

desktop = pyatspi.Registry.getDesktop(0)
for i in range(desktop.childCount):
    app = desktop.getChildAtIndex(i)
    if app is not None and app.name == "Wanderkin":
        button = find(app)
        if button is not None:
            button.queryAction().doAction(0)
            sys.exit(0)
sys.exit(1)
EOF
}

case_manage() {
  start_desktop
  local kennel
  kennel="$(dirname "$MEADOW")/kennel"
  "$kennel" import "$packs/still.zip" >/dev/null || fail "kennel import still.zip failed"
  echo "not a pack" >"$packs/broken.zip"
  : >"$packs/empty.zip"
  start_accessible_meadow
  wait_window window "$library"

  # Three loads that fail close together: each is listed, under a count of them.
  local launches=() bad
  for bad in "$packs/broken.zip" "$packs/empty.zip" "$work/missing.zip"; do
    (cd / && timeout 20 "$MEADOW" "$bad") &
    launches+=($!)
  done
  for bad in "${launches[@]}"; do wait "$bad" || fail "a failing launch did not end well"; done
  until_ 20 eval '! pgrep -P "$meadow" kennel >/dev/null' || fail "the loads never finished"
  local found=""
  until_ 20 eval 'found=$(accessible_tree); [[ $(grep -c "^push button|Dismiss|" <<<"$found") == 3 ]]' ||
    fail "three failures are not listed: $found"
  local want
  for want in "3 characters could not be loaded." "broken.zip: This file is not a zip archive." \
    "empty.zip: This file is not a zip archive." "missing.zip: This file does not exist."; do
    grep -qF "label|$want|" <<<"$found" || fail "no \"$want\" in the window: $found"
  done

  # The next success clears them.
  (cd / && timeout 20 "$MEADOW" "$packs/walker.zip") || fail "the launch of walker.zip failed"
  wait_window walker "Walker · Wanderkin"
  (cd / && timeout 20 "$MEADOW") || fail "the reopening launch did not end well"
  wait_window window "$library"
  until_ 10 eval 'found=$(accessible_tree); ! grep -q "^push button|Dismiss|" <<<"$found"' ||
    fail "a success left the failures listed: $found"

  # Remove… the first character in the picker's order (Still), and yes to its question.
  xdotool windowactivate --sync "$window" key --clearmodifiers Home 2>/dev/null || true
  until_ 10 eval 'found=$(accessible_tree); grep -q "^combo box|Still|" <<<"$found"' ||
    fail "the picker did not go to Still: $found"
  accessible_press "$("$PROBE" label 25 "$LABELS")" || fail "no Remove… button in the window"
  until_ 10 accessible_press "$("$PROBE" label 27 "$LABELS")" || fail "Remove… asked no question"
  until_ 10 eval '! "$kennel" list | grep -q "\"Name\":\"Still\""' ||
    fail "Still is still in the library: $("$kennel" list | grep -o '"Name":"[^"]*"')"
  "$kennel" list | grep -q '"Name":"Walker"' || fail "the removal took Walker too"
  visible "Walker · Wanderkin" >/dev/null || fail "the removal of another character hid Walker"
  until_ 10 eval 'found=$(accessible_tree); grep -q "^combo box|Walker" <<<"$found"' ||
    fail "the picker still offers the removed character: $found"
}
