#!/bin/sh
# Runs the Windows build of the program from a folder whose settings path is
# longer than MAX_PATH. The settings file cannot be written there, so the
# program must end as a refused settings write (exit code 1, "Unable to
# write to PATH") and leave no settings file anywhere else in the prefix.
# The program is started from the shell through Wine, since a Windows
# process cannot start a program from such a folder.
#   long_settings_path.sh PROGRAM WORK_FOLDER WINE
set -u
program=$1 work=$2 wine=$3
prefix="${WINEPREFIX:-$HOME/.wine}"
if [ ! -d "$prefix/dosdevices" ]; then
  "$wine" wineboot --init >/dev/null 2>&1
fi

fail() {
  echo "FAIL: $*"
  status=1
}

status=0
rm -rf "$work"
level=$(printf '%0100d' 0 | tr 0 d)
deep="$work/$level/$level/$level"
mkdir -p "$deep" "$work/start" || exit 1
cp "$program" "$deep/vorta_lemsk.exe" || exit 1
windows_deep="Z:$(printf %s "$deep" | tr / '\\')"
settings="$windows_deep\\vorta_lemsk.ini"
touch "$work/stamp"

output=$(cd "$work/start" && timeout 120 "$wine" "$windows_deep\\vorta_lemsk.exe" </dev/null 2>&1)
code=$?
printf "%s\n" "$output"
[ "$code" -eq 1 ] || fail "exit code $code, expected 1"
printf %s "$output" | grep -qF "Unable to write to $settings" ||
  fail "no \"Unable to write to $settings\""

# Nothing beside the program, nothing in the folder it was started in, and
# no new file in the prefix (the registry files aside, which Wine rewrites).
extra=$(ls -A "$deep" | grep -vx vorta_lemsk.exe)
[ -z "$extra" ] || fail "beside the program: $extra"
[ -z "$(ls -A "$work/start")" ] || fail "in the start folder: $(ls -A "$work/start")"
stray=$(find "$prefix" -type f -newer "$work/stamp" ! -name '*.reg' 2>/dev/null)
[ -z "$stray" ] || fail "new in the prefix: $stray"

rm -rf "$work"
exit $status
