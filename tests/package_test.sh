#!/usr/bin/env bash
# Builds the packages of a build folder with CPack into a temporary folder
# and tries them out.
#   package_test.sh linux   CPACK BUILD_DIR VERSION
#   package_test.sh windows CPACK BUILD_DIR VERSION STAND_IN_EXE
# linux: the .deb holds the program, the link and the units; the program
# started through the link keeps its settings beside the real executable;
# the .tar.gz holds the same files; the units pass systemd-analyze verify.
# windows: the ZIP unpacks to one folder whose exe runs a task under Wine
# with the sample settings files.
set -uo pipefail
kind=$1 cpack=$2 build=$3 version=$4
work=$(mktemp -d /tmp/vl_package.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; "$@" || fail "$what"; }

(cd "$build" && timeout 300 "$cpack" -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; echo "FAIL: cpack"; exit 1; }

if [ "$kind" = linux ]; then
  deb=$(ls "$work"/out/*.deb) tgz=$(ls "$work"/out/*.tar.gz) ||
    { echo "FAIL: packages missing"; ls "$work/out"; exit 1; }
  check "deb version" [ "$(dpkg-deb -f "$deb" Version)" = "$version" ]
  dpkg-deb -c "$deb" | awk '{print $1 " " $6 $7 $8}' >"$work/deb.txt"
  for entry in \
    "-rwxr-xr-x ./opt/vorta_lemsk/vorta_lemsk" \
    "lrwxrwxrwx ./usr/bin/vorta_lemsk->../../opt/vorta_lemsk/vorta_lemsk" \
    "-rw-r--r-- ./lib/systemd/system/vorta_lemsk@.service" \
    "-rw-r--r-- ./lib/systemd/system/vorta_lemsk@.timer" \
    "-rw-r--r-- ./opt/vorta_lemsk/examples/vorta_lemsk.ini" \
    "-rw-r--r-- ./opt/vorta_lemsk/examples/vorta_lemsk.cfg"; do
    check "deb holds $entry" grep -qxF -- "$entry" "$work/deb.txt"
  done
  tar -tzf "$tgz" | sed 's|^\./||' | grep -v '/$' | sort >"$work/tgz.txt"
  sed 's|^[^ ]* \./||; s|->.*||' "$work/deb.txt" | grep -v '/$' | sort >"$work/deb-files.txt"
  check "the .tar.gz holds the files of the .deb" diff "$work/deb-files.txt" "$work/tgz.txt"

  # Started through the link from another folder, the program writes its
  # settings file beside the real executable.
  root=$work/root
  dpkg-deb -x "$deb" "$root"
  (cd "$work" && timeout 20 "$root/usr/bin/vorta_lemsk" >"$work/usage.txt" 2>&1 </dev/null)
  check "exit code of the usage run" [ $? -eq 0 ]
  ini=$root/opt/vorta_lemsk/vorta_lemsk.ini
  check "settings file beside the real executable" grep -q '^\[Example_Task\]' "$ini"
  check "NameEXE is the real executable" \
    grep -qF "NameEXE=$root/opt/vorta_lemsk/vorta_lemsk" "$ini"
  check "no settings file beside the link" [ ! -e "$root/usr/bin/vorta_lemsk.ini" ]
  check "no settings file in the working folder" [ ! -e "$work/vorta_lemsk.ini" ]

  if command -v systemd-analyze >/dev/null; then
    # The units as packaged, started through the unpacked link.
    units=$work/units
    mkdir "$units"
    for unit in service timer; do
      sed "s|/usr/bin/vorta_lemsk|$root/usr/bin/vorta_lemsk|" \
        "$root/lib/systemd/system/vorta_lemsk@.$unit" >"$units/vorta_lemsk@.$unit"
    done
    out=$(cd "$units" && systemd-analyze verify "$units/vorta_lemsk@Nightly.service" \
      "$units/vorta_lemsk@Nightly.timer" 2>&1)
    check "systemd-analyze verify: $out" [ $? -eq 0 -a -z "$out" ]
  else
    echo "systemd-analyze not available: units not verified"
  fi
else
  stand_in=$5
  zip=$(ls "$work"/out/*.zip) || { echo "FAIL: ZIP missing"; exit 1; }
  (cd "$work" && unzip -q "$zip")
  folder=$work/$(basename "$zip" .zip)
  for file in vorta_lemsk.exe README.md vorta_lemsk.ini vorta_lemsk.cfg; do
    check "ZIP holds $file" [ -f "$folder/$file" ]
  done
  check "ZIP holds one folder" [ "$(ls "$work" | grep -vxF -e out -e cpack.log)" = "$(basename "$folder")" ]

  # The sample settings with a task added, the stand-in as gbak.
  cp "$stand_in" "$folder/gbak.exe"
  mkdir "$work/backup"
  win() { echo "Z:${1//\//\\}"; }
  gbak=$(win "$folder/gbak.exe")
  sed -i "s|^fullName_gbak_exe=.*|fullName_gbak_exe=${gbak//\\/\\\\}\r|" "$folder/vorta_lemsk.ini"
  printf '[Nightly]\r\nActive=1\r\nNameDB_full=localhost:C:\\data\\sales.gdb\r\nNameDir_dest=%s\\\r\nUser=U\r\nPassword=P\r\nKeep=1\r\n' \
    "$(win "$work/backup")" >>"$folder/vorta_lemsk.ini"
  (cd "$work" && timeout 120 /usr/lib/wine/wine64 "$folder/vorta_lemsk.exe" Nightly \
    >"$work/run.txt" 2>&1 </dev/null)
  check "exit code of the task run" [ $? -eq 0 ]
  check "backup and restored database written" \
    [ "$(ls "$work/backup" | grep -c '^sales_[0-9]\{14\}_arc\(\.gdb\)\?$')" = 2 ]
  check "task section written back" grep -q '^Keep=1' "$folder/vorta_lemsk.ini"
  # The sample vorta_lemsk.cfg beside the exe, exit codes switched on.
  sed -i 's/^;ExitCodes=1/ExitCodes=1/' "$folder/vorta_lemsk.cfg"
  (cd "$work" && timeout 120 /usr/lib/wine/wine64 "$folder/vorta_lemsk.exe" Nightly \
    >>"$work/run.txt" 2>&1 </dev/null)
  check "exit code of a good run with ExitCodes=1" [ $? -eq 0 ]
  (cd "$work" && timeout 120 /usr/lib/wine/wine64 "$folder/vorta_lemsk.exe" Missing \
    >>"$work/run.txt" 2>&1 </dev/null)
  check "exit code of a task that did not run with ExitCodes=1" [ $? -eq 2 ]
  [ $failures -eq 0 ] || cat "$work/run.txt"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "packages ($kind) ok"
