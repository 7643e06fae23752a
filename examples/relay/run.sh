#!/bin/sh
# Plays relay.xml with kestrix-play from a program folder that also holds the agent (as the
# Windows program Kestrix.exe is installed here: "Kestrix"). Usage: run.sh BUILD_DIR
set -e
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
stage="$build/relay"
rm -rf "$stage" && mkdir -p "$stage/prog" "$stage/run"
chmod 700 "$stage/run"
cp "$build/src/kestrix-play" "$stage/prog/kestrix-play"
cp "$build/src/kestrix" "$stage/prog/Kestrix"
cp "$here/session.scene" "$stage/session.scene"
cd "$stage"
XDG_RUNTIME_DIR="$stage/run" KESTRIX_CHANNELNAME=demo KESTRIX_CHANNELANSWERTIMEOUT=20000 \
  ./prog/kestrix-play --desktop sim --scene session.scene --journal player-journal.txt \
  --log player.log --vars vars.txt "$here/relay.xml"
echo "--- the session's steps (player-journal.txt):"
grep '^[0-9]* session' player-journal.txt || true
echo "--- variables after the run (vars.txt):"
grep -E '^(label|remoteuser)=' vars.txt
echo "--- the agent's log: $stage/prog/work/demo.log"
