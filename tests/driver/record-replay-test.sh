#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A bug report that becomes a test: kelvo-driver --record writes each reader's session, and a scenario that
# replays the recording gives kelvo-cli the same answers, from readers that are otherwise not the recorded ones.
set -u
cli="$1"
driver="$2"
dir=$(mktemp -d)
pid=""
# shellcheck disable=SC2317  # run by the EXIT trap, which shellcheck does not follow
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
cat > "$dir/scenario.json" <<'JSON'
{ "devices": [
  { "family": "kelvo", "address": "001a7dda7113", "name": "Kelvo 5123456789", "generation": 1,
    "descriptor": { "Serial": "5123456789", "Firmware": "1.4.2", "Hardware": "1.2rev3", "Build": "2026-01-01" },
    "battery": 35, "usb": 1,
    "settings": { "1": 2, "2": 1, "3": 0, "4": 1, "5": 3, "6": 1, "7": 1, "8": -70 },
    "ranges": [[1920, 2490], [-1, -1], [-1, -1], [-1, -1], [-1, -1], [-1, -1], [-1, -1]],
    "card": { "atr": "3B8180018080" } },
  { "family": "pentaloq", "address": "5e0a1c000001", "name": "Pentaloq PQ4711", "battery": 12 }
] }
JSON
export TREVALON_RUNTIME_DIR="$dir/run" TREVALON_DATA_DIR="$dir/data" TREVALON_SETTINGS_DIR="$dir/settings"
mkdir -p "$TREVALON_DATA_DIR"
"$driver" --scenario "$dir/scenario.json" --poll-interval 100 --record "$dir/recordings" 2> "$dir/driver.log" &
pid=$!

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

for _ in $(seq 100); do
  "$cli" --driver state 001a7dda7113 2>/dev/null | grep -q "^connected = 1" && break
  sleep 0.1
done

# The driver serves Kelvo readers to programs and Pentaloq readers to pcscd: the Pentaloq reader's session is
# recorded all the same (its replay is the library's own test).
commands=("descriptor 001a7dda7113" "state 001a7dda7113" "rpc 001a7dda7113 0d" "rpc 001a7dda7113 05")
declare -A recorded
for command in "${commands[@]}"; do
  # shellcheck disable=SC2086  # the command's words are its arguments
  recorded[$command]=$("$cli" --driver $command 2>&1)
done
kill "$pid" && wait "$pid"
pid=""

for file in 001a7dda7113.kelvo.session 5e0a1c000001.pentaloq.session; do
  if [[ -f "$dir/recordings/$file" && $(stat -c %a "$dir/recordings/$file") == 600 ]]; then
    echo "ok   $file written, for its owner only"
  else
    fail "$file"; ls -la "$dir/recordings"
  fi
done
if [[ $(stat -c %a "$dir/recordings") == 700 ]]; then echo "ok   the recordings' folder is private"; else fail "folder mode"; fi
if grep -q '"request":"0d"' "$dir/recordings/001a7dda7113.kelvo.session"; then
  echo "ok   the requests are recorded in plain"
else
  fail "plain requests"; head -5 "$dir/recordings/001a7dda7113.kelvo.session"
fi

# The replaying readers have their own battery, cable, settings and card; only the recording speaks for them.
cat > "$dir/replay.json" <<'JSON'
{ "devices": [
  { "family": "kelvo", "address": "001a7dda7113", "replay": "recordings/001a7dda7113.kelvo.session" }
] }
JSON
for command in "${commands[@]}"; do
  # shellcheck disable=SC2086
  replayed=$(env -u TREVALON_SETTINGS_DIR "$cli" --scenario "$dir/replay.json" $command 2>&1)
  if [[ "$replayed" == "${recorded[$command]}" && -n "$replayed" ]]; then
    echo "ok   $command replays"
  else
    fail "$command"; echo "--- recorded:"; echo "${recorded[$command]}"; echo "--- replayed:"; echo "$replayed"
  fi
done

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed"
  exit 1
fi
