#!/usr/bin/env bash
# Runs the examples of README.md and docs/*.md that need no server, so that
# an example that stops working as written fails the suite:
#   docs_examples.sh SOURCE_DIR PROGRAM STAND_IN
# A fenced block whose info string is "sh tested" runs as a bash script
# (-e, pipefail) in a folder of its own, with the built program first on
# the PATH as vorta_lemsk: beside it a settings file with the task Nightly,
# gbak played by the stand-in, and one good run of Nightly in the record.
# A block "yaml tested" is a Prometheus rule file: promtool check rules.
# Each must end with exit code 0 within a minute, and a script must print
# something: in a folder with a good run, an example that finds nothing is
# one that no longer matches what the program prints.
set -uo pipefail
source_dir=$1 program=$2 stand_in=$3
work=$(mktemp -d /tmp/vl_docs.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

bin=$work/bin
mkdir -m 755 "$bin" "$work/backup" "$work/blocks"
cp "$program" "$bin/vorta_lemsk"
cp "$stand_in" "$bin/gbak"
printf '[COMMON]\r\nfullName_gbak_exe=%s\r\nfullName_wzzip_exe=/usr/bin/zip\r\n' "$bin/gbak" \
  >"$bin/vorta_lemsk.ini"
printf '[Nightly]\r\nActive=1\r\nNameDB_full=localhost:/var/lib/firebird/3.0/data/main.fdb\r\n' \
  >>"$bin/vorta_lemsk.ini"
printf 'NameDir_dest=%s/\r\nUser=SYSDBA\r\nPassword=secret\r\nfn_prefx=daily_\r\n' \
  "$work/backup" >>"$bin/vorta_lemsk.ini"
printf 'Restore=1\r\nZIP=1\r\nDelTmpFile=0\r\nKeep=7\r\n' >>"$bin/vorta_lemsk.ini"
printf '[Run]\r\nExitCodes=1\r\nArchiver=builtin\r\n' >"$bin/vorta_lemsk.cfg"
chmod 600 "$bin/vorta_lemsk.ini" "$bin/vorta_lemsk.cfg"
if ! (cd "$work" && timeout 60 "$bin/vorta_lemsk" Nightly </dev/null >"$work/run.txt" 2>&1); then
  cat "$work/run.txt"
  echo "FAIL: the sandbox's run of Nightly"
  exit 1
fi

# Writes the tested blocks of the page $1 to $work/blocks, one file each,
# named after the page, the block's first line and its kind.
extract() {
  awk -v page="$1" -v out="$work/blocks" '
    /^```/ && kind != "" { kind = ""; next }
    /^```(sh|yaml) tested$/ { kind = substr($0, 4); sub(/ tested$/, "", kind)
                               file = sprintf("%s/%s.%d.%s", out, page, NR, kind)
                               printf "" >file; next }
    kind != "" { print >>file }
  ' "$source_dir/$1"
}
mkdir "$work/blocks/docs"
for page in "$source_dir"/README.md "$source_dir"/docs/*.md; do
  extract "${page#"$source_dir/"}"
done

shells=0 rules=0
for block in "$work"/blocks/*.sh "$work"/blocks/docs/*.sh; do
  [ -f "$block" ] || continue
  shells=$((shells + 1))
  name=${block#"$work/blocks/"}
  echo "=== $name"
  cat "$block"
  (cd "$work" && PATH="$bin:$PATH" timeout 60 bash -eo pipefail "$block" </dev/null \
    >"$work/out.txt" 2>&1)
  code=$?
  sed 's/^/  | /' "$work/out.txt"
  if [ $code -ne 0 ]; then
    fail "$name (exit code $code)"
  elif [ ! -s "$work/out.txt" ]; then
    fail "$name printed nothing"
  fi
done
for block in "$work"/blocks/*.yaml "$work"/blocks/docs/*.yaml; do
  [ -f "$block" ] || continue
  rules=$((rules + 1))
  name=${block#"$work/blocks/"}
  echo "=== $name: promtool check rules"
  if ! command -v promtool >/dev/null; then
    fail "promtool is not installed (scripts/install-deps: prometheus)"
  elif ! timeout 60 promtool check rules "$block"; then
    fail "$name: promtool check rules"
  fi
done
# The marks themselves: a page that lost them would pass on nothing.
[ $shells -gt 0 ] || fail "no block marked \"sh tested\""
[ $rules -gt 0 ] || fail "no block marked \"yaml tested\""
[ $failures -eq 0 ] || exit 1
echo "all examples work"
