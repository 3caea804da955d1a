#!/usr/bin/env bash
# Builds the packages of a build folder with CPack into a temporary folder
# and tries them out.
#   package_test.sh linux   CPACK BUILD_DIR VERSION
#   package_test.sh windows CPACK BUILD_DIR VERSION STAND_IN_EXE
# linux: the .deb holds the program, the link, the units, the owner-only
# cfg as its conffile and Debian's documentation, and lintian finds no error;
# the .tar.gz holds the same files in one folder of its own; the program
# started through a link keeps its settings beside the real executable; the
# program of a release build is hardened (a position-independent executable
# bound at start, a stack protector, checked glibc functions); the units
# pass systemd-analyze verify and the service's sandbox rates as exposed no
# more than 4.0; the maintainer scripts, tried with dpkg on a root of its
# own, make the metrics folder, disable the timers and purge the settings,
# the leftovers of killed settings writes and the tasks' metrics files.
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
  # The ZIP writer's fast deflate is ISA-L's library.
  check "deb depends on libisal2" \
    bash -c "dpkg-deb -f '$deb' Depends | tr ',' '\n' | grep -q '^ *libisal2\b'"
  check "deb has an extended description" [ "$(dpkg-deb -f "$deb" Description | wc -l)" -gt 1 ]
  dpkg-deb -c "$deb" | awk '{print $1 " " $6 $7 $8}' >"$work/deb.txt"
  for entry in \
    "-rwxr-xr-x ./opt/vorta_lemsk/vorta_lemsk" \
    "lrwxrwxrwx ./usr/bin/vorta_lemsk->/opt/vorta_lemsk/vorta_lemsk" \
    "-rw------- ./opt/vorta_lemsk/vorta_lemsk.cfg" \
    "-rw-r--r-- ./usr/lib/systemd/system/vorta_lemsk@.service" \
    "-rw-r--r-- ./usr/lib/systemd/system/vorta_lemsk@.timer" \
    "-rw-r--r-- ./usr/lib/systemd/system/vorta_lemsk-verify@.service" \
    "-rw-r--r-- ./usr/lib/systemd/system/vorta_lemsk-verify@.timer" \
    "-rw-r--r-- ./opt/vorta_lemsk/examples/vorta_lemsk.ini" \
    "-rw-r--r-- ./usr/share/doc/vorta-lemsk/copyright" \
    "-rw-r--r-- ./usr/share/doc/vorta-lemsk/changelog.gz" \
    "-rw-r--r-- ./usr/share/man/man1/vorta_lemsk.1.gz"; do
    check "deb holds $entry" grep -qxF -- "$entry" "$work/deb.txt"
  done
  check "deb holds nothing under lib/" [ -z "$(grep ' \./lib/' "$work/deb.txt")" ]
  dpkg-deb --ctrl-tarfile "$deb" | tar -xOf - ./conffiles >"$work/conffiles"
  check "the cfg is the only conffile" \
    [ "$(cat "$work/conffiles")" = /opt/vorta_lemsk/vorta_lemsk.cfg ]

  # Unpacked in / of a merged-/usr system, the .tar.gz makes one folder of
  # its own and leaves the system's links as they are.
  fake=$work/merged
  mkdir -p "$fake/usr/lib" "$fake/usr/bin"
  ln -s usr/lib "$fake/lib" && ln -s usr/bin "$fake/bin"
  tar -xzf "$tgz" -C "$fake"
  check "the .tar.gz keeps the lib link" [ -L "$fake/lib" ]
  check "the .tar.gz keeps the bin link" [ -L "$fake/bin" ]
  check "the .tar.gz unpacks into vorta_lemsk-$version/ alone" \
    [ "$(ls "$fake" | tr '\n' ' ')" = "bin lib usr vorta_lemsk-$version " -a -z "$(ls -A "$fake/usr/lib")" ]
  tar -tzf "$tgz" | grep -v '/$' | sed "s|^vorta_lemsk-$version/||" | sort >"$work/tgz.txt"
  sed 's|^[^ ]* \./||; s|->.*||' "$work/deb.txt" | grep -v '/$' | sort >"$work/deb-files.txt"
  check "the .tar.gz holds the files of the .deb" diff "$work/deb-files.txt" "$work/tgz.txt"

  root=$work/root
  dpkg-deb -x "$deb" "$root"
  home=$root/opt/vorta_lemsk
  check "the changelog's version is the package's" \
    [ "$(zcat "$root/usr/share/doc/vorta-lemsk/changelog.gz" | head -1)" = \
      "vorta-lemsk ($version) unstable; urgency=medium" ]
  # The installed configuration turns exit codes on: a task that did not run
  # gives 2. Started through a link from another folder, the program writes
  # its settings file beside the real executable.
  mkdir "$work/bin"
  ln -s "$home/vorta_lemsk" "$work/bin/vorta_lemsk"
  (cd "$work" && timeout 20 "$work/bin/vorta_lemsk" Missing >"$work/missing.txt" 2>&1 </dev/null)
  check "exit code of a task that did not run with the installed cfg" [ $? -eq 2 ]
  check "the installed cfg has exit codes on" grep -qx $'ExitCodes=1\r' "$home/vorta_lemsk.cfg"
  check "the installed cfg chooses the built-in ZIP writer" \
    grep -qx $'Archiver=builtin\r' "$home/vorta_lemsk.cfg"
  ini=$home/vorta_lemsk.ini
  check "settings file beside the real executable" grep -q '^\[Missing\]' "$ini"
  check "NameEXE is the real executable" grep -qF "NameEXE=$home/vorta_lemsk" "$ini"
  check "no settings file beside the link" [ ! -e "$work/bin/vorta_lemsk.ini" ]
  check "no settings file in the working folder" [ ! -e "$work/vorta_lemsk.ini" ]

  # The packaged program: a position-independent executable whose
  # relocations are all resolved at start and then read-only. The stack
  # protector and glibc's checked functions are those of a release build
  # (the sanitized Debug build has its own checks).
  program=$home/vorta_lemsk
  readelf -hdlW "$program" >"$work/readelf.txt" 2>&1
  check "the program is a position-independent executable" grep -qE '^ *Type: *DYN ' "$work/readelf.txt"
  check "the program is bound at start (BIND_NOW)" grep -qE '\(FLAGS\).*BIND_NOW' "$work/readelf.txt"
  check "the program has read-only relocations" grep -q GNU_RELRO "$work/readelf.txt"
  cache=$build/CMakeCache.txt
  if grep -qxE 'CMAKE_BUILD_TYPE:STRING=(Release|RelWithDebInfo|MinSizeRel)' "$cache" &&
     grep -qx 'VL_SANITIZE:BOOL=OFF' "$cache"; then
    readelf --dyn-syms -W "$program" | awk '{print $8}' | sed 's/@.*//' >"$work/symbols.txt"
    check "the program has a stack protector" grep -qx __stack_chk_fail "$work/symbols.txt"
    check "the program uses glibc's checked functions" grep -qE '^__[a-z0-9_]+_chk$' "$work/symbols.txt"
  fi

  # The unit passes the instance as written, has a finite start timeout and
  # an owner-only umask, and runs in a sandbox.
  service=$root/usr/lib/systemd/system/vorta_lemsk@.service
  for line in 'ExecStart=/usr/bin/vorta_lemsk "%i"' 'UMask=0077' 'TimeoutStartSec=12h' \
      NoNewPrivileges=yes ProtectSystem=full ProtectHome=read-only PrivateDevices=yes \
      ProtectKernelTunables=yes ProtectKernelModules=yes ProtectKernelLogs=yes \
      ProtectControlGroups=yes ProtectClock=yes ProtectHostname=yes RestrictSUIDSGID=yes \
      RestrictRealtime=yes RestrictNamespaces=yes LockPersonality=yes \
      MemoryDenyWriteExecute=yes SystemCallArchitectures=native \
      'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6' \
      'CapabilityBoundingSet=CAP_DAC_OVERRIDE CAP_CHOWN CAP_FOWNER'; do
    check "the service has $line" grep -qxF -- "$line" "$service"
  done
  # The weekly drill runs in the nightly run's sandbox, line for line.
  verify=$root/usr/lib/systemd/system/vorta_lemsk-verify@.service
  check "the drill's service runs --verify" \
    grep -qxF -- 'ExecStart=/usr/bin/vorta_lemsk --verify "%i"' "$verify"
  check "the drill's sandbox is the nightly run's" \
    [ "$(sed -n '/^# The sandbox\./,$p' "$verify")" = "$(sed -n '/^# The sandbox\./,$p' "$service")" ]
  # A destination under /tmp outlives the run, and the embedded engine's
  # lock files stay the server's.
  check "the service keeps the system's /tmp" [ -z "$(grep '^PrivateTmp=' "$service")" ]
  if command -v systemd-analyze >/dev/null; then
    rating=$(systemd-analyze security --offline=true "$service" 2>&1 |
             sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p')
    echo "systemd-analyze security: exposure $rating"
    check "the service's exposure ($rating) is 4.0 or lower" \
      awk -v r="$rating" 'BEGIN { exit !(r != "" && r + 0 <= 4.0) }'

    # The units as packaged, started through a link in the unpacked tree.
    units=$work/units
    mkdir "$units"
    for unit in vorta_lemsk@.service vorta_lemsk@.timer vorta_lemsk-verify@.service \
        vorta_lemsk-verify@.timer; do
      sed "s|/usr/bin/vorta_lemsk|$work/bin/vorta_lemsk|" \
        "$root/usr/lib/systemd/system/$unit" >"$units/$unit"
    done
    out=$(cd "$units" && systemd-analyze verify "$units/vorta_lemsk@Nightly-DB.service" \
      "$units/vorta_lemsk@Nightly-DB.timer" "$units/vorta_lemsk-verify@Nightly-DB.service" \
      "$units/vorta_lemsk-verify@Nightly-DB.timer" 2>&1)
    check "systemd-analyze verify: $out" [ $? -eq 0 -a -z "$out" ]
  else
    fail "systemd-analyze not installed (scripts/install-deps)"
  fi

  # The timer fires once a day, 24 hours apart, across both changes of the
  # clocks in zones east and west of UTC.
  if command -v systemd-analyze >/dev/null; then
    calendar=$(sed -n 's/^OnCalendar=//p' "$root/usr/lib/systemd/system/vorta_lemsk@.timer")
    for zone in Europe/Berlin Europe/London Europe/Helsinki America/New_York; do
      for base in 2027-03-26 2027-03-12 2027-10-29 2027-11-05; do
        times=$(TZ=$zone systemd-analyze calendar --iterations=5 --base-time="$base 12:00" \
          "$calendar" 2>&1 | sed -n 's/^ *(in UTC): //p')
        gaps=$(echo "$times" | while read -r when; do date -u -d "${when% UTC}" +%s; done |
          awk 'NR > 1 { printf "%d ", $1 - last } { last = $1 }')
        check "the timer in $zone from $base fires every 24 hours: $gaps" \
          [ "$gaps" = "86400 86400 86400 86400 " ]
      done
    done
  fi

  # dpkg on a root of its own, the maintainer scripts run there without
  # systemd: an upgrade keeps the enabled timers, a removal disables them
  # (with systemctl, or by their links where it is missing) and keeps the
  # settings, a purge removes the settings file, the cfg, the run record,
  # the new record a killed prune left (".vorta_lemsk.runs.vl-new." and six
  # letters or digits; an administrator's "vorta_lemsk.runs.backup" stays)
  # and the folders that killed settings writes left
  # (".vorta_lemsk.ini." and six letters or digits, holding "new" or
  # nothing), nothing else.
  droot=$work/droot
  mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates" "$droot/usr/lib"
  touch "$droot/var/lib/dpkg/status" "$droot/var/lib/dpkg/available"
  ln -s usr/lib "$droot/lib"
  dpkg_root() {
    timeout 120 dpkg --root="$droot" --force-script-chrootless --force-depends "$@" \
      >>"$work/dpkg.log" 2>&1
  }
  wants=$droot/etc/systemd/system/timers.target.wants
  enable_timers() {
    mkdir -p "$wants"
    for unit in vorta_lemsk@Nightly-DB.timer vorta_lemsk-verify@Nightly-DB.timer other.timer; do
      ln -sfn /lib/systemd/system/"${unit/@*./@.}" "$wants/$unit"
    done
  }
  dhome=$droot/opt/vorta_lemsk
  dmetrics=$droot/var/lib/vorta_lemsk/metrics
  check "dpkg -i" dpkg_root -i "$deb"
  check "the install makes the metrics folder, root's, mode 755: $(stat -c '%U %a' "$dmetrics")" \
    [ "$(stat -c '%U %a' "$dmetrics" "$droot/var/lib/vorta_lemsk")" = "root 755
root 755" ]
  check "the packaged cfg names the metrics folder and the collector's flag" \
    grep -q -e '^;MetricsDir=/var/lib/vorta_lemsk/metrics' \
      -e 'collector.textfile.directory=/var/lib/vorta_lemsk/metrics' "$dhome/vorta_lemsk.cfg"
  # The program's own gate takes the folder the package made.
  printf '[Run]\r\nMetricsDir=%s\r\n' "$dmetrics" >"$work/metrics.cfg"
  cp "$dhome/vorta_lemsk.cfg" "$work/packaged.cfg"
  cp "$work/metrics.cfg" "$dhome/vorta_lemsk.cfg"
  printf '[T]\r\nActive=1\r\nNameDB_full=db\r\nNameDir_dest=%s/\r\n' "$work" \
    >"$dhome/vorta_lemsk.ini"
  timeout 20 "$dhome/vorta_lemsk" --check T >"$work/check.txt" 2>&1
  check "the gate takes the metrics folder: $(grep -i metrics "$work/check.txt")" \
    [ -z "$(grep -i metrics "$work/check.txt")" ]
  cp "$work/packaged.cfg" "$dhome/vorta_lemsk.cfg"
  rm "$dhome/vorta_lemsk.ini"
  enable_timers
  printf '[T]\r\nPassword=x\r\n' >"$dhome/vorta_lemsk.ini"
  echo backup >"$dhome/sales_20260101000000_arc"
  check "dpkg -i again (upgrade)" dpkg_root -i "$deb"
  check "an upgrade keeps the timer" [ -L "$wants/vorta_lemsk@Nightly-DB.timer" ]
  check "dpkg -r" dpkg_root -r vorta-lemsk
  check "a removal disables the timer" [ ! -e "$wants/vorta_lemsk@Nightly-DB.timer" ]
  check "a removal disables the drill's timer" [ ! -e "$wants/vorta_lemsk-verify@Nightly-DB.timer" ]
  check "a removal keeps another package's timer" [ -L "$wants/other.timer" ]
  check "a removal keeps the settings" [ -f "$dhome/vorta_lemsk.ini" -a -f "$dhome/vorta_lemsk.cfg" ]
  printf 'task=T\tverdict=good\r\n' >"$dhome/vorta_lemsk.runs"
  printf 'task=T\tverdict=good\r\n' >"$dhome/.vorta_lemsk.runs.vl-new.Ab3dE9"
  echo notes >"$dhome/vorta_lemsk.runs.notes"
  printf 'task=T\tverdict=good\r\n' >"$dhome/vorta_lemsk.runs.backup"
  mkdir -m 700 "$dhome/.vorta_lemsk.ini.k7Qz0a" "$dhome/.vorta_lemsk.ini.Bm4X9e"
  printf '[T]\r\nPassword=x\r\n' >"$dhome/.vorta_lemsk.ini.k7Qz0a/new"
  # The user's: a plain file and folders of other names or contents.
  echo notes >"$dhome/.vorta_lemsk.ini.notes"
  mkdir "$dhome/.vorta_lemsk.ini.mine" "$dhome/.vorta_lemsk.ini.x_y-z1" \
        "$dhome/.vorta_lemsk.ini.Hw2Pq7" "$dhome/.vorta_lemsk.ini.Tn5Rd3"
  for folder in mine x_y-z1 Hw2Pq7 Tn5Rd3; do echo user >"$dhome/.vorta_lemsk.ini.$folder/new"; done
  echo user >"$dhome/.vorta_lemsk.ini.Hw2Pq7/other"
  rm "$dhome/.vorta_lemsk.ini.Tn5Rd3/new" && mkdir "$dhome/.vorta_lemsk.ini.Tn5Rd3/new"
  ln -s .vorta_lemsk.ini.k7Qz0a "$dhome/.vorta_lemsk.ini.Lk8Jh2"
  # The packaged cfg's MetricsDir: the tasks' metrics files go, anything
  # else stays; Debian's collector folder, which the gate refuses, is not
  # touched.
  mdir=$dmetrics
  echo m >"$mdir/vorta_lemsk_T_0123abcd.prom"
  echo m >"$mdir/node.prom"
  ln -s node.prom "$mdir/vorta_lemsk_link_0123abcd.prom"
  mkdir -p "$droot/var/lib/prometheus/node-exporter"
  echo m >"$droot/var/lib/prometheus/node-exporter/vorta_lemsk_T_0123abcd.prom"
  echo 1 >"$dhome/vorta_lemsk_t_0123abcd.lock"
  check "dpkg -P" dpkg_root -P vorta-lemsk
  check "a purge removes the metrics files of the packaged MetricsDir, and only them:
$(ls -A "$mdir")" \
    [ "$(LC_ALL=C ls -A "$mdir" | tr '\n' ' ')" = "node.prom vorta_lemsk_link_0123abcd.prom " ]
  check "a purge leaves Debian's collector folder alone" \
    [ -f "$droot/var/lib/prometheus/node-exporter/vorta_lemsk_T_0123abcd.prom" ]
  check "a purge removes the settings, the cfg, the record and the leftovers, and keeps the rest:
$(ls -A "$dhome")" [ "$(LC_ALL=C ls -A "$dhome" | tr '\n' ' ')" = ".vorta_lemsk.ini.Hw2Pq7 .vorta_lemsk.ini.Lk8Jh2 \
.vorta_lemsk.ini.Tn5Rd3 .vorta_lemsk.ini.mine .vorta_lemsk.ini.notes .vorta_lemsk.ini.x_y-z1 \
sales_20260101000000_arc vorta_lemsk.runs.backup vorta_lemsk.runs.notes " ]
  check "a purge keeps what is in the user's folders" \
    [ -f "$dhome/.vorta_lemsk.ini.Hw2Pq7/new" -a -f "$dhome/.vorta_lemsk.ini.Hw2Pq7/other" \
      -a -d "$dhome/.vorta_lemsk.ini.Tn5Rd3/new" -a -f "$dhome/.vorta_lemsk.ini.mine/new" ]
  # Once the tasks' files were all it held, the metrics folder goes, and
  # with it /var/lib/vorta_lemsk.
  rm "$mdir/node.prom" "$mdir/vorta_lemsk_link_0123abcd.prom"
  check "dpkg -i once more" dpkg_root -i "$deb"
  echo m >"$mdir/vorta_lemsk_T_0123abcd.prom"
  check "dpkg -P once more" dpkg_root -P vorta-lemsk
  check "a purge removes the emptied metrics folder and /var/lib/vorta_lemsk" \
    [ ! -e "$droot/var/lib/vorta_lemsk" ]
  # The prerm without systemctl: only sh and rm on the PATH.
  mkdir "$work/path"
  ln -s "$(command -v sh)" "$work/path/sh" && ln -s "$(command -v rm)" "$work/path/rm"
  dpkg-deb -e "$deb" "$work/control"
  enable_timers
  timeout 20 env DPKG_ROOT="$droot" PATH="$work/path" sh "$work/control/prerm" remove
  check "prerm without systemctl" [ $? -eq 0 ]
  check "prerm without systemctl removes the timer's link" \
    [ ! -e "$wants/vorta_lemsk@Nightly-DB.timer" -a -L "$wants/other.timer" ]
  [ $failures -eq 0 ] || cat "$work/dpkg.log"

  if command -v lintian >/dev/null; then
    timeout 300 lintian "$deb" >"$work/lintian.txt" 2>&1
    check "lintian errors: $(grep '^E:' "$work/lintian.txt")" [ -z "$(grep '^E:' "$work/lintian.txt")" ]
    # Missing, or with groff's complaints about it.
    check "lintian on the manual page: $(grep -e no-manual-page -e man1/ "$work/lintian.txt")" \
      [ -z "$(grep -e no-manual-page -e man1/ "$work/lintian.txt")" ]
  else
    fail "lintian not installed (scripts/install-deps)"
  fi
else
  stand_in=$5
  zip=$(ls "$work"/out/*.zip) || { echo "FAIL: ZIP missing"; exit 1; }
  (cd "$work" && unzip -q "$zip")
  folder=$work/$(basename "$zip" .zip)
  for file in vorta_lemsk.exe README.md vorta_lemsk.ini vorta_lemsk.cfg ISA-L-LICENSE.txt; do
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
  # The sample vorta_lemsk.cfg beside the exe has exit codes on, as the
  # .deb's has.
  check "the ZIP's cfg has exit codes on" grep -qx $'ExitCodes=1\r' "$folder/vorta_lemsk.cfg"
  check "the ZIP's cfg chooses the built-in ZIP writer" \
    grep -qx $'Archiver=builtin\r' "$folder/vorta_lemsk.cfg"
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
