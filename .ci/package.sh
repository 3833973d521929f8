#!/usr/bin/env bash
# Builds the .deb, installs it and checks the installed command and its
# manual page; builds the Windows .zip when the cross build exists.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

cmake -S . -B build-pkg -DQUORV_BUILD_TESTS=OFF -DQUORV_WERROR=ON
cmake --build build-pkg -j"$jobs"
(cd build-pkg && cpack -G DEB)
deb=$(ls build-pkg/quorv_*.deb)
work=$(mktemp -d)
# The package and the scratch tree go on every way out, a failed check too.
cleanup() {
  dpkg -r quorv >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
dpkg -i "$deb"

# With no arguments the installed tool prints its usage text and exits 0.
usage=$(quorv)
grep -q '^ Syntax: Quorv path1 \[path2\] \[options\]$' <<<"$usage"
# The manual page renders without groff warnings.
warnings=$(groff -t -man -Tutf8 -ww -z /usr/share/man/man1/quorv.1 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi
man -l /usr/share/man/man1/quorv.1 | grep -q 'verify a tree of files'
# So does its Windows text, the .zip's manual.
warnings=$(groff -man -ww -z -rQw=1 doc/quorv.1 2>&1)
if [ -n "$warnings" ]; then
  echo "$warnings"
  exit 1
fi

# A real verify and compare with the installed tool.
mkdir -p "$work/a/sub"
printf 'backup\n' > "$work/a/sub/f.txt"
cp -a "$work/a" "$work/b"
quorv "$work/a" /v3 | grep -q ' \*\*\* All files are ok \*\*\*'
quorv "$work/a" "$work/b" /v3 | grep -q ' \*\*\* All files are the same \*\*\*'
cleanup

# Each Windows .zip: the program, a README for Windows users, the licence
# and the manual, as text; its name says which build it holds. The README
# and the manual are UTF-8 with a byte order mark and speak Windows: cmd
# examples, no Linux path.
# An absolute or home path, a relative one with a file name (build/quorv.exe),
# or a Linux command line.
linux_path='(^|[[:space:]"'"'"'(=])(~/|/(usr|home|media|mnt|tmp|srv|etc|var|opt|dev|proc|root|run|sys)(/|[[:space:]]|$))'
linux_path+='|[[:alnum:]_.-]+/[[:alnum:]_.-]+\.[[:alnum:]]+'
linux_path+='|(^|[[:space:]])(sudo|apt-get|dpkg|wine)[[:space:]]'
work=$(mktemp -d)  # removed by cleanup, as the first
for pair in build-win32:x86 build-win64:x64; do
  tree=${pair%:*}
  arch=${pair##*:}
  [ -d "$tree" ] || continue
  rm -f "$tree"/quorv-*.zip
  (cd "$tree" && cpack -G ZIP)
  zip=$(ls "$tree"/quorv-*-windows-"$arch".zip)
  listing=$(unzip -Z1 "$zip")
  for file in quorv.exe README.txt LICENSE.txt quorv-manual.txt; do
    grep -q "^quorv-[^/]*/$file\$" <<<"$listing" || {
      echo "$zip lacks $file"
      exit 1
    }
  done
  rm -rf "$work/$arch"
  unzip -q "$zip" -d "$work/$arch"
  for file in README.txt quorv-manual.txt; do
    text=$(ls "$work/$arch"/quorv-*/"$file")
    bom=$(head -c 3 "$text" | od -An -tx1 | tr -d ' \n')
    [ "$bom" = efbbbf ] || {
      echo "$zip: $file does not start with a byte order mark"
      exit 1
    }
    if grep -En "$linux_path" "$text"; then
      echo "$zip: $file names Linux paths"
      exit 1
    fi
  done
  readme=$(ls "$work/$arch"/quorv-*/README.txt)
  manual=$(ls "$work/$arch"/quorv-*/quorv-manual.txt)
  grep -qF 'quorv C:\photos E:\photos /log.C:\check.log' "$readme"
  grep -q 'Error 32' "$readme"
  grep -q 'verify a tree of files' "$manual"
  grep -q 'WINDOWS NOTES' "$manual"
done
echo "packages ok"
