#!/bin/sh
# Gives the Wine prefix a drive and two shares whose roots cannot be
# written while a folder inside them can, for the drive probe cases of
# program_test, or takes them away again:
#   LETTER:\ and \\SERVER\ro\  a read-only file system holding a writable
#                              one at "Backup" and a read-only folder "ReadOnly"
#   \\SERVER\rw\               that writable "Backup" as a share's root
# Root, which runs the tests, ignores file modes and attributes, so the
# root is a file system mounted read-only (tmpfs); mounting needs root.
#   readonly_roots.sh map LETTER SERVER FOLDER WINE | readonly_roots.sh unmap LETTER SERVER FOLDER
set -u
action=$1 server=$3 folder=$4
# Wine looks the letter up in lower case.
letter=$(printf %s "$2" | tr A-Z a-z)
links="${WINEPREFIX:-$HOME/.wine}/dosdevices"

unmap() {
  rm -f "$links/$letter:"
  rm -rf "$links/unc/$server"
  rmdir "$links/unc" 2>/dev/null
  for mount_point in "$folder/Backup" "$folder"; do
    if mountpoint -q "$mount_point" 2>/dev/null; then umount "$mount_point" || return 1; fi
  done
  rm -rf "$folder"
}

map() {
  mkdir -p "$folder" &&
    mount -t tmpfs -o size=4m,mode=0755 vl-readonly-root "$folder" &&
    mkdir "$folder/Backup" "$folder/ReadOnly" &&
    mount -o remount,ro "$folder" &&
    mount -t tmpfs -o size=32m,mode=0755 vl-writable-folder "$folder/Backup" &&
    ln -sfn "$folder" "$links/$letter:" &&
    mkdir -p "$links/unc/$server" &&
    ln -sfn "$folder" "$links/unc/$server/ro" &&
    ln -sfn "$folder/Backup" "$links/unc/$server/rw"
}

case $action in
  map)
    if [ ! -d "$links" ]; then
      "$5" wineboot --init >/dev/null 2>&1
    fi
    # What an earlier run that was cut short left goes first.
    unmap
    if ! map; then
      unmap
      exit 1
    fi
    ;;
  unmap)
    unmap
    ;;
esac
