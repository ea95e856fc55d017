#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""kelvo-driver's own cost at rest: CPU share of one core and wake-ups per second of the driver with 8 readers on
kelvo-sim's emulated BlueZ, with no client, and with a client asking every reader for its state every 2 s (as the
application does). CPU is the sum of the driver's threads' run time (/proc/PID/task/*/schedstat), wake-ups the sum
of their context switches (a thread that sleeps and is woken switches once).

    bench/driver-idle.py BUILD_DIR [--seconds N]
"""
import argparse
import json
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import time

READERS = 8


def address_of(index):
    return "001a7dda%04x" % (0x2000 + index)


def scenario():
    devices = []
    for index in range(READERS):
        devices.append({
            "family": "kelvo", "generation": 1, "service": "6803", "address": address_of(index),
            "name": "Kelvo 51234567%02d" % index, "descriptor": {"Serial": "51234567%02d" % index},
            "battery": 80, "card": {"atr": "3B8180018080"},
        })
    return {"devices": devices}


def device_state(path):
    """One GetDeviceState through the reader's socket: True when answered with success."""
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as client:
            client.settimeout(5)
            client.connect(str(path))
            client.sendall(b"\x02")
            client.shutdown(socket.SHUT_WR)
            answer = b""
            while True:
                chunk = client.recv(1024)
                if not chunk:
                    break
                answer += chunk
            return len(answer) == 45 and answer[0] == 0
    except OSError:
        return False


def task_figures(pid):
    """(CPU ns, context switches) summed over the process's threads."""
    cpu = 0
    switches = 0
    for task in pathlib.Path("/proc/%d/task" % pid).iterdir():
        try:
            cpu += int((task / "schedstat").read_text().split()[0])
            for line in (task / "status").read_text().splitlines():
                if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                    switches += int(line.split()[1])
        except (OSError, ValueError, IndexError):
            pass  # a thread that ended in between
    return cpu, switches


def measure(pid, seconds, client_sockets=None):
    cpu_start, switches_start = task_figures(pid)
    started = time.monotonic()
    failures = 0
    next_poll = started
    while time.monotonic() - started < seconds:
        if client_sockets is not None and time.monotonic() >= next_poll:
            failures += sum(0 if device_state(path) else 1 for path in client_sockets)
            next_poll += 2.0
        time.sleep(max(0.0, min(0.2, next_poll - time.monotonic())) if client_sockets else 0.5)
    elapsed = time.monotonic() - started
    cpu_end, switches_end = task_figures(pid)
    return {
        "cpu_percent": 100.0 * (cpu_end - cpu_start) / (elapsed * 1e9),
        "wakeups_per_s": (switches_end - switches_start) / elapsed,
        "failed_requests": failures,
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build_dir")
    parser.add_argument("--seconds", type=float, default=30.0)
    arguments = parser.parse_args()
    build = pathlib.Path(arguments.build_dir)
    sim_program = build / "simulator/kelvo-sim/kelvo-sim"
    driver_program = build / "driver/kelvo-driver"
    with tempfile.TemporaryDirectory(prefix="kelvo-driver-idle-") as root:
        root = pathlib.Path(root)
        (root / "scenario.json").write_text(json.dumps(scenario()))
        sim = subprocess.Popen([str(sim_program), str(root / "scenario.json")], stdout=subprocess.PIPE, text=True)
        driver = None
        try:
            bus = None
            for line in sim.stdout:
                line = line.strip()
                if line.startswith("DBUS_SYSTEM_BUS_ADDRESS="):
                    bus = line.split("=", 1)[1]
                if line == "ready":
                    break
            if not bus:
                print("kelvo-sim printed no bus address", file=sys.stderr)
                return 1
            environment = {k: v for k, v in os.environ.items() if not k.startswith(("KELVO_", "TREVALON_"))}
            environment.update({
                "DBUS_SYSTEM_BUS_ADDRESS": bus, "TREVALON_RUNTIME_DIR": str(root / "run"),
                "TREVALON_DATA_DIR": str(root / "data"), "TREVALON_SETTINGS_DIR": str(root / "settings"),
            })
            (root / "data").mkdir()
            driver = subprocess.Popen([str(driver_program), "--log-level", "warning"], env=environment,
                                      stderr=subprocess.DEVNULL)
            sockets = [root / "run" / ("omnivex#ipc#ver6#kelvo_" + address_of(i)) for i in range(READERS)]
            deadline = time.monotonic() + 30
            while not all(device_state(path) for path in sockets):
                if time.monotonic() > deadline:
                    print("kelvo-driver did not serve all %d readers" % READERS, file=sys.stderr)
                    return 1
                time.sleep(0.2)
            time.sleep(3)  # the links settle
            idle = measure(driver.pid, arguments.seconds)
            polled = measure(driver.pid, arguments.seconds, sockets)
        finally:
            for process in (driver, sim):
                if process is not None:
                    process.terminate()
                    process.wait(timeout=10)
    print("kelvo-driver, %d readers on kelvo-sim, %.0f s each" % (READERS, arguments.seconds))
    print("%-34s %10s %10s %12s" % ("", "cpu %", "target %", "wake-ups/s"))
    print("%-34s %10.3f %10s %12.2f (target < 2)" % ("no client", idle["cpu_percent"], "< 0.1",
                                                    idle["wakeups_per_s"]))
    print("%-34s %10.3f %10s %12.2f" % ("GetDeviceState of all 8 every 2 s", polled["cpu_percent"], "< 0.3",
                                        polled["wakeups_per_s"]))
    if polled["failed_requests"]:
        print("%d requests failed" % polled["failed_requests"], file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
