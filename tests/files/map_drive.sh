#!/bin/sh
# Maps a drive letter of the Wine prefix to an empty folder, or removes the
# mapping again, for the drive probe tests of files_test.
#   map_drive.sh map LETTER FOLDER WINE   |   map_drive.sh unmap LETTER FOLDER
set -eu
action=$1 folder=$3
# Wine looks the letter up in lower case.
letter=$(printf %s "$2" | tr A-Z a-z)
links="${WINEPREFIX:-$HOME/.wine}/dosdevices"
case $action in
  map)
    if [ ! -d "$links" ]; then
      "$4" wineboot --init >/dev/null 2>&1
    fi
    rm -rf "$folder"
    mkdir -p "$folder"
    ln -sfn "$folder" "$links/$letter:"
    ;;
  unmap)
    rm -f "$links/$letter:"
    rm -rf "$folder"
    ;;
esac
