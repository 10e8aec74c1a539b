#!/bin/sh
# Runs qtractor's plug-in scanner on a .clap and checks what it reports:
#   CLAP|<name>|<audio in>:<audio out>|<midi in>:<midi out>|<params in>:<out>|<flags>|<path>|<index>|<id>
# Exit 77 (skipped) when the scanner is not installed.
set -u
plugin="$1"
scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan
[ -x "$scanner" ] || { echo "no $scanner"; exit 77; }

# A sanitised plug-in needs its sanitizer's runtime loaded first in the host.
preload=$(ldd "$plugin" | awk '/libasan/ { print $3 }')

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
out=$(echo "CLAP:$plugin" | HOME="$home" QT_QPA_PLATFORM=offscreen LD_PRELOAD="$preload" \
      ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" timeout 60 "$scanner" 2>"$home/stderr")
rc=$?
echo "$out"
if [ $rc -ne 0 ]; then
    echo "scanner exited with $rc"; cat "$home/stderr"; exit 1
fi

line=$(echo "$out" | grep "^CLAP|Korvel|")
[ -n "$line" ] || { echo "Korvel not reported"; exit 1; }
echo "$line" | grep -q "^CLAP|Korvel|0:2|1:0|" || { echo "expected no audio input, 2 outputs and 1 MIDI input"; exit 1; }
echo "$line" | grep -qF "|$plugin|" || { echo "reported path differs"; exit 1; }
echo "ok"
