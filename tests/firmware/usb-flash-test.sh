#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Flashing through the USB bootloader with the real libusb code: kelvo-cli sends an emulated reader on its cable into
# its bootloader over the simulated radio; the reader shows its bootloader on the USB bus that scripts/with-usb
# emulates on a umockdev test bed (the scenario's "usb" entry sets it up), kelvo-cli finds it and writes it, the
# bootloader checks what it received and reports it, and the reader comes back on the air with what it then runs.
# usage: usb-flash-test.sh KELVO-CLI KELVO-SIM-IMAGE WITH-USB
set -u
cli="$1"
make_image="$2"
with_usb="$3"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failures=0

scenario() {  # NAME SERIAL GENERATION USB-EXTRA [CABLE [MORE-USB-ENTRIES]]
  cat >"$dir/$1.json" <<JSON
{ "devices": [
  { "family": "kelvo", "address": "c0ffee000102", "name": "$2", "generation": $3, "service": "6801",
    "descriptor": { "Serial": "$2", "Firmware": "2.1.0" }, "battery": 35, "usb": ${5:-1} } ],
  "usb": [ ${6:-} { "kind": "bootloader", "generation": $3, "serial": "$2", "report": "$dir/$1.report" $4 } ] }
JSON
}

# check NAME IMAGE EXPECTED-REPORT EXPECTED-OUTPUT-PATTERN [EXPECTED-STATUS [EXTRA-ARGS]]
check() {
  local out rc report
  # shellcheck disable=SC2086 # the extra arguments are words
  out=$(timeout 120 "$with_usb" "$dir/$1.json" -- "$cli" --scenario "$dir/$1.json" flash c0ffee000102 "$2" --usb \
    ${6:-} 2>"$dir/$1.stderr")
  rc=$?
  report=$(cat "$dir/$1.report" 2>/dev/null)
  if [[ "$rc" != "${5:-0}" || "$report" != "$3" || ! "$out" =~ $4 ]]; then
    echo "FAIL $1: exit $rc (expected ${5:-0})"; echo "--- output:"; echo "$out"; echo "--- stderr:"; cat "$dir/$1.stderr"
    echo "--- report: $report"; echo "--- expected: $3"
    failures=$((failures + 1))
  else
    echo "ok   $1"
  fi
}

# expect_error NAME TEXT: the reason kelvo-cli gave on standard error.
expect_error() {
  if ! grep -qF "$2" "$dir/$1.stderr"; then
    echo "FAIL $1-message: expected \"$2\" in:"; cat "$dir/$1.stderr"; failures=$((failures + 1))
  fi
}

"$make_image" 2.3.0 3 "$dir/k2.img"
scenario second KLV21234567890 2 ""
check second "$dir/k2.img" '{"generation": 2, "pages": 3, "erased": true, "installed": "2.3.0"}' \
  $'bootloader = 0\nusb = connected\nprogress = 0\nprogress = 33\nprogress = 66\nprogress = 100\nflashed = usb\nfirmware = 2.3.0'

# A first-generation plain image of 130 pages: only 119 are written.
head -c $((130 * 2048)) /dev/urandom >"$dir/k1.img"
scenario first 5123456789 1 ', "pid": "1441"'
check first "$dir/k1.img" '{"generation": 1, "pages": 119, "erased": true, "installed": "plain image of 119 pages"}' \
  $'progress = 91\nprogress = 100\nflashed = usb\nfirmware = 2.1.0'

# A transfer that comes back short ends the attempt; the next one starts again from the erase.
scenario retry KLV21234567890 2 ', "fail-transfer": 40'
check retry "$dir/k2.img" '{"generation": 2, "pages": 3, "erased": true, "installed": "2.3.0"}' 'flashed = usb'
if ! grep -q "Failed to flash page 1" "$dir/retry.stderr"; then
  echo "FAIL retry-message:"; cat "$dir/retry.stderr"; failures=$((failures + 1))
fi

# Unplugged while page 1 is written, plugged in again: the bootloader is written anew.
scenario replug KLV21234567890 2 ', "vanish-at-page": 1, "replug-after": 1.5'
check replug "$dir/k2.img" '{"generation": 2, "pages": 3, "erased": true, "installed": "2.3.0"}' \
  $'usb = disconnected\nusb = connected(.|\n)*flashed = usb'

# A changed page goes out whole, and the bootloader refuses the image at its check: the reader comes back with its
# old firmware, and that is a failure.
cp "$dir/k2.img" "$dir/k2-bad.img"
printf '\xff' | dd of="$dir/k2-bad.img" bs=1 seek=3000 conv=notrunc status=none
scenario tampered KLV21234567890 2 ""
check tampered "$dir/k2-bad.img" \
  '{"generation": 2, "pages": 3, "erased": true, "error": "the signature does not match"}' \
  $'flashed = usb\nfirmware = 2.1.0' 1
expect_error tampered "the reader came back with firmware 2.1.0, not the image's 2.3.0"

# An impostor: a bootloader whose serial only ends with the reader's, while the reader itself (its cable out) never
# shows on the bus. It is never written, and the run fails once its time is up.
scenario impostor KLV21234567890 2 "" 0
sed -i 's/"serial": "KLV21234567890"/"serial": "XKLV21234567890"/' "$dir/impostor.json"
check impostor "$dir/k2.img" "" $'bootloader = 0$' 1 "--wait 5"
expect_error impostor "the bootloader of KLV21234567890 was not written within 5 s"

# The same impostor beside the reader's own bootloader: only the reader's is written.
impostor_entry="{ \"kind\": \"bootloader\", \"generation\": 2, \"serial\": \"XKLV21234567890\", \"report\": \"$dir/beside.impostor\" },"
scenario beside KLV21234567890 2 "" 1 "$impostor_entry"
check beside "$dir/k2.img" '{"generation": 2, "pages": 3, "erased": true, "installed": "2.3.0"}' \
  $'flashed = usb\nfirmware = 2.3.0'
if [[ -e "$dir/beside.impostor" ]]; then
  echo "FAIL beside-impostor: the impostor was written: $(cat "$dir/beside.impostor")"; failures=$((failures + 1))
fi

exit $((failures > 0))
