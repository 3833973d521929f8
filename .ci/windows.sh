#!/usr/bin/env bash
# Cross-builds the 32-bit and 64-bit Windows targets with MinGW-w64 and runs
# their tests under Wine, in a fresh headless Wine prefix.
#
# Needs (after dpkg --add-architecture i386 && apt-get update):
#   cmake make googletest g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
#   wine wine32:i386 wine64
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

# Wine must never look for a display, offer to install Mono or Gecko, or
# write menu entries into the home folder.
unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine_root=$(mktemp -d "${TMPDIR:-/tmp}/quorv-wine.XXXXXX")
export WINEPREFIX="$wine_root/prefix"
mkdir "$WINEPREFIX"
export HOME=${HOME:-$wine_root}

cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$wine_root"
}
trap cleanup EXIT

echo "== Wine prefix $WINEPREFIX"
# A server that stays up, and the prefix's services started now with no
# output attached: services started by a test would inherit the test's
# output and keep ctest waiting for them to end.
wineserver -p </dev/null >/dev/null 2>&1
timeout 300 wineboot -i </dev/null >/dev/null 2>&1
timeout 120 wine cmd /c exit </dev/null >/dev/null 2>&1

for target in i686 x86_64; do
  case $target in
    i686) build=build-win32 ;;
    x86_64) build=build-win64 ;;
  esac
  echo "== $build ($target-w64-mingw32)"
  cmake -S . -B "$build" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-$target-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQUORV_WERROR=ON \
    -DQUORV_WINE="$root/.ci/wine-run"
  cmake --build "$build" -j"$jobs"
  ctest --test-dir "$build" --output-on-failure --timeout 300 -j"$jobs"
  # The console cases skip without a console; on a pseudo-terminal Wine
  # gives the program one, drawn with escape sequences (and cursor moves for
  # spaces) that are taken out.
  console=$(script -qec "timeout 300 wine $build/tests/quorv_win32_tests.exe \
    --gtest_filter='ConsoleTest.*' --gtest_color=no" /dev/null </dev/null |
    sed 's/\x1b\[[?0-9;]*[A-Za-z]//g' | tr -d '\r ' || true)
  if ! grep -q 'PASSED]3tests' <<<"$console" ||
     grep -q 'SKIPPED\|FAILED' <<<"$console"; then
    echo "$console"
    echo "the console cases did not all pass on a console" >&2
    exit 1
  fi
done
