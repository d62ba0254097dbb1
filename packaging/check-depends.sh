#!/usr/bin/env bash
# check-depends.sh CPACK BUILD_DIR SOURCE_DIR [FILE...]
# Fails when the Debian package that CPACK makes of BUILD_DIR does not depend on something its
# programs load at run time, which dpkg-shlibdeps cannot see: every library that the sources under
# tool/ and main/ name to dlopen, and each FILE given (Qt's platform plugin, its translations).
# Each is traced to the package that holds it on this machine (dpkg -S), and that package must be
# in the Depends field. The package is made in a temporary directory, removed on every way out.
set -euo pipefail
cpack=$1 build=$2 source=$3
shift 3

say() { echo "check-depends: $*" >&2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Every library name passed to dlopen in the shipped sources (tests and fuzzers are not shipped,
# and the *_mac.* files are never built for Debian). A call whose argument is not a plain string
# cannot be traced, so it fails the check.
sources=()
while IFS= read -r -d '' file; do sources+=("$file"); done < <(
  find "$source/tool" "$source/main" \( -name tests -o -name fuzz \) -prune -o \
    -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.mm' \) ! -name '*_mac.*' -print0)
calls=$(grep -Hn '\bdlopen[[:space:]]*(' "${sources[@]}" || true)
untraced=$(grep -v 'dlopen[[:space:]]*("' <<<"$calls" || true)
if [[ -n $untraced ]]; then
  say "dlopen of a name that is not a string literal; what it loads cannot be checked:"
  echo "$untraced" >&2
  exit 1
fi
mapfile -t sonames < <(grep -o 'dlopen[[:space:]]*("[^"]*"' <<<"$calls" | sed 's/.*("//; s/"$//' |
  sort -u)
echo "loaded by name in the sources: ${sonames[*]:-none}"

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
depends=$(dpkg-deb -f "${debs[0]}" Depends)
echo "Depends: $depends"
# The package names, without versions or architectures; each alternative counts.
mapfile -t declared < <(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*)//; s/:.*//; s/[[:space:]]//g' |
  grep -v '^$')

# The installed package that holds `path`. dpkg knows a file by the path its package installed it
# at, which on a merged /usr can be either of /lib/... and /usr/lib/... .
owner() {
  local path=$1 found
  for candidate in "$path" "${path#/usr}" "/usr$path" "$(readlink -f "$path")"; do
    # "package:arch: path", after any "diversion by ..." lines
    if found=$(dpkg-query -S "$candidate" 2>/dev/null | grep -v '^diversion ' | head -n 1) &&
      [[ -n $found ]]; then
      found=${found%%: *}
      echo "${found%%:*}"
      return 0
    fi
  done
  return 1
}

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
loaded=()
for soname in "${sonames[@]}"; do
  if [[ $soname == */* ]]; then
    loaded+=("$soname")
  else
    loaded+=("/usr/lib/$multiarch/$soname")
  fi
done
loaded+=("$@")

missing=0
for path in "${loaded[@]}"; do
  if ! package=$(owner "$path"); then
    say "no installed package holds $path; install the one that does (scripts/setup.sh)"
    missing=1
    continue
  fi
  if printf '%s\n' "${declared[@]}" | grep -qxF "$package"; then
    echo "ok: $path is in $package"
  else
    say "missing: $path comes with $package, which the package does not depend on;" \
      "declare it in WANDERKIN_RUN_TIME_DEPENDS (CMakeLists.txt)"
    missing=1
  fi
done
exit $missing
