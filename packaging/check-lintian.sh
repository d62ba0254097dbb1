#!/usr/bin/env bash
# check-lintian.sh CPACK BUILD_DIR
# Fails when lintian finds anything, down to its informational tags (where the hardening ones
# are), in the Debian package that CPACK makes of BUILD_DIR. Pedantic tags are shown, not failed
# on. A tag that is accepted goes, with the reason, into an override file that the package
# installs (usr/share/lintian/overrides/wanderkin), so that lintian shows it as overridden. The
# package is made in a temporary directory, removed on every way out.
set -euo pipefail
cpack=$1 build=$2

say() { echo "check-lintian: $*" >&2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log" >&2
  say "cpack failed"
  exit 1
fi
debs=("$work"/*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  say "cpack made ${#debs[@]} packages, not one: ${debs[*]}"
  exit 1
fi
# CI runs as root, which lintian only warns of.
if ! lintian --fail-on error,warning,info --display-info --pedantic --show-overrides \
  "${debs[0]}"; then
  say "lintian found the tags above in $(basename "${debs[0]}")"
  exit 1
fi
echo "lintian: no tag in $(basename "${debs[0]}")"
