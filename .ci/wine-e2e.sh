#!/usr/bin/env bash
# Runs the native end-to-end suite against the 32-bit and the 64-bit
# Windows builds under Wine, in a fresh headless Wine prefix whose drive
# letters map the suite's fixture folders.
#
# Needs the native test tree (build/, with tests/quorv_e2e_tests) and the
# Windows tools (build-win32/quorv.exe and build-win64/quorv.exe, from
# .ci/windows.sh; built here when missing). Other trees:
# QUORV_NATIVE_BUILD, QUORV_WIN32_BUILD, QUORV_WIN64_BUILD.
# Arguments are passed on to the test binary (e.g. --gtest_filter=...).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
native=${QUORV_NATIVE_BUILD:-build}
win32=${QUORV_WIN32_BUILD:-build-win32}
win64=${QUORV_WIN64_BUILD:-build-win64}
case $native in /*) ;; *) native=$root/$native ;; esac
case $win32 in /*) ;; *) win32=$root/$win32 ;; esac
case $win64 in /*) ;; *) win64=$root/$win64 ;; esac

tests=$native/tests/quorv_e2e_tests
if [[ ! -x $tests ]]; then
  echo "no $tests: build the native tree first" >&2
  exit 1
fi
for pair in "$win32:i686" "$win64:x86_64"; do
  tree=${pair%:*}
  target=${pair##*:}
  if [[ ! -f $tree/quorv.exe ]]; then
    echo "== building $tree/quorv.exe"
    cmake -S . -B "$tree" \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$target-w64-mingw32.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DQUORV_WERROR=ON
    cmake --build "$tree" -j"$(nproc)" --target quorv
  fi
done

# Wine must never look for a display, nor offer to install Mono or Gecko.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export HOME=${HOME:-$root}

work=$(mktemp -d "${TMPDIR:-/tmp}/quorv-wine-e2e.XXXXXX")
export WINEPREFIX=$work/prefix
fixtures=$work/fixtures
mkdir -p "$fixtures" "$work/unset"
# The fixtures go to $TMPDIR. Wine finds its server through $TMPDIR too, so
# every Wine process, the suite's included, must see the same one: with
# another, each run of the tool would start a server of its own.
export TMPDIR=$fixtures

# shellcheck disable=SC2317  # run by the traps
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start=$(date +%s)
echo "== Wine prefix $WINEPREFIX"
timeout 300 wineboot -i </dev/null >/dev/null 2>&1
# The mount manager reads the drive list once, when the session starts: end
# the first session, map the letters, then start the one the suite uses.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
# Q: holds every fixture. X: and Y: lead through links that the drive cases
# point at their own folders; until then they lead to an empty one.
ln -sfn "$fixtures" "$WINEPREFIX/dosdevices/q:"
for letter in x y; do
  ln -sfn "$work/unset" "$work/drive-$letter"
  ln -sfn "$work/drive-$letter" "$WINEPREFIX/dosdevices/$letter:"
done
# Wine serves \\quorv\spare from dosdevices/unc/quorv/spare, which leads
# through a link that the share cases point at their folders.
ln -sfn "$work/unset" "$work/share"
mkdir -p "$WINEPREFIX/dosdevices/unc/quorv"
ln -sfn "$work/share" "$WINEPREFIX/dosdevices/unc/quorv/spare"
# One server for the whole run, and the prefix's services started now with
# no output attached, so that no test's output pipe is held open by them.
wineserver -p </dev/null >/dev/null 2>&1
timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1
ready=$(date +%s)
echo "== Wine ready in $((ready - start)) s"

status=0
for tree in "$win32" "$win64"; do
  echo "== e2e suite against $tree/quorv.exe"
  QUORV_TEST_BINARY=$tree/quorv.exe \
    QUORV_TEST_RUNNER=wine \
    QUORV_TEST_TARGET=windows \
    QUORV_TEST_DRIVE=Q: \
    QUORV_TEST_DRIVE_HOST=$fixtures \
    QUORV_TEST_SPARE_DRIVES="X:=$work/drive-x Y:=$work/drive-y" \
    QUORV_TEST_SPARE_SHARE="\\\\quorv\\spare=$work/share" \
    timeout 1200 "$tests" "$@" </dev/null || status=$?
done
end=$(date +%s)
echo "== e2e suites under Wine: $((end - ready)) s (whole script $((end - start)) s)"
exit "$status"
