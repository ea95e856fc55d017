#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""The soak run: kelvo-driver with eight emulated readers and Kelvo Central beside it, loaded for a while by
clients of the driver's sockets, kelvo-cli and a moving world (cards out and in, links dropped, readers leaving
and coming back), while both programs' memory, threads, open files and logs are sampled. docs/soak.md says what
is loaded, what is sampled and how the verdict is reached."""

import argparse
import collections
import csv
import json
import os
import random
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SCENARIO = os.path.join(HERE, "soak-readers.json")
NO_READERS = os.path.join(HERE, "no-readers.json")

SAMPLE_PERIOD = 10.0
# Quiet points: the load is held this long before a sample, after its last request ended, so that what a
# sample sees is what the programs keep, not what a request in flight holds. It is longer than the driver's
# 2 s deadline for a silent client, which the load also plays.
QUIET_SECONDS = 3.0
LONG_RUN_SECONDS = 600
SLOPE_LIMIT_MIB_PER_HOUR = 1.0

APP_SOCKET = "omnivex#ipc#ver6#kelvo_"
CARD_SOCKET = "kelvo-card_"

# Driver requests on the application's socket (docs/driver.md) and on the card channel (docs/pcsc.md).
DESCRIPTOR, STATE, SET_SETTING, TRANSMIT_RPC, INDICATE, VERSION = 1, 2, 3, 5, 6, 16
CARD_STATUS, POWER_UP, POWER_DOWN, TRANSMIT, WAIT_FOR_CHANGE = 0x40, 0x41, 0x42, 0x43, 0x44
SELECT_APDU = bytes([0x00, 0xA4, 0x04, 0x00, 0x02, 0xF0, 0x01])


def log(message):
    print("soak: " + message, flush=True)


class Interrupted(Exception):
    pass


class ProgramEnded(Exception):
    """A program under test ended during the run: the run's verdict, not a failure to run."""


def on_signal(number, _frame):
    raise Interrupted(signal.Signals(number).name)


# ---------------------------------------------------------------------------------------------------------------
# The emulated world: the scenario's readers, moved through the driver's control FIFO.

class World:
    def __init__(self, scenario_path, fifo, seed):
        with open(scenario_path, encoding="utf-8") as file:
            self.devices = json.load(file)["devices"]
        self.fifo = fifo
        self.random = random.Random(seed)
        self.lock = threading.Lock()
        self.away = {}  # address -> when it comes back (monotonic)
        self.card_in = {d["address"]: d.get("card") is not None for d in self.devices}
        self.events = collections.Counter()
        self.errors = collections.Counter()

    def kelvo(self):
        return [d["address"] for d in self.devices if d["family"] == "kelvo"]

    def addresses(self):
        return [d["address"] for d in self.devices]

    def device(self, address):
        return next(d for d in self.devices if d["address"] == address)

    def control(self, line):
        """One command through the FIFO; the answer is the next line of <fifo>.out."""
        answers = self.fifo + ".out"
        before = count_lines(answers)
        # Non-blocking: with the driver gone there is no reader, and the open fails instead of waiting for ever.
        try:
            pipe = os.open(self.fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError as error:
            return "error: the control pipe: " + error.strerror
        try:
            os.write(pipe, (line + "\n").encode())
        finally:
            os.close(pipe)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            lines = read_lines(answers)
            if len(lines) > before:
                return lines[before]
            time.sleep(0.05)
        return "error: no answer"

    def command(self, kind, line):
        answer = self.control(line)
        self.events[kind] += 1
        if not answer.startswith("ok"):
            self.errors[kind + ": " + answer] += 1
        return answer

    def step(self):
        """One random move of the world; readers that left come back when their time is up."""
        with self.lock:
            now = time.monotonic()
            for address, back in list(self.away.items()):
                if back <= now:
                    self.bring_back(address)
            present = [a for a in self.addresses() if a not in self.away]
            present_kelvo = [a for a in self.kelvo() if a not in self.away]
            roll = self.random.random()
            if roll < 0.35 and present:
                address = self.random.choice(present)
                if self.card_in[address]:
                    self.command("card-out", "remove " + address)
                    self.card_in[address] = False
                else:
                    self.command("card-in", "insert " + address)
                    self.card_in[address] = True
            elif roll < 0.55 and present_kelvo:
                self.command("link-drop", "drop " + self.random.choice(present_kelvo))
            elif roll < 0.65 and present_kelvo:
                self.command("usb", "usb %s %d" % (self.random.choice(present_kelvo), self.random.randint(0, 1)))
            elif roll < 0.75 and present_kelvo:
                self.command("battery", "battery %s %d" % (self.random.choice(present_kelvo),
                                                           self.random.randint(5, 100)))
            elif roll < 0.90 and len(present) > 4:
                # At most half of the readers are away at once, so the clients always find some.
                address = self.random.choice(present)
                self.command("reader-leave", "remove-reader " + address)
                self.away[address] = now + self.random.uniform(1.0, 5.0)
            # else: the world stays as it is for a while

    def bring_back(self, address):
        device = dict(self.device(address))
        # A reader comes back as its scenario describes it, its own card in its slot.
        self.command("reader-return", "add-reader " + json.dumps(device, separators=(",", ":")))
        self.card_in[address] = device.get("card") is not None
        self.away.pop(address, None)

    def leave_all(self):
        with self.lock:
            for address in self.addresses():
                if address not in self.away:
                    self.command("all-leave", "remove-reader " + address)
                    self.away[address] = float("inf")

    def return_all(self):
        with self.lock:
            for address in list(self.away):
                self.bring_back(address)


def count_lines(path):
    return len(read_lines(path))


def read_lines(path):
    try:
        with open(path, encoding="utf-8", errors="replace") as file:
            return file.read().splitlines()
    except FileNotFoundError:
        return []


# ---------------------------------------------------------------------------------------------------------------
# The load: clients of the driver's sockets, kelvo-cli, the world. All of it pauses for each quiet point.

class Load:
    def __init__(self, world, runtime_dir, cli, cli_env, clients, seed):
        self.world = world
        self.runtime_dir = runtime_dir
        self.cli = cli
        self.cli_env = cli_env
        self.clients = clients
        self.seed = seed
        self.go = threading.Event()  # set while the load runs
        self.ending = threading.Event()
        self.busy_lock = threading.Lock()
        self.busy = 0
        self.idle = threading.Condition(self.busy_lock)
        self.outcomes = collections.Counter()
        self.outcomes_lock = threading.Lock()
        self.threads = []
        self.cli_process = None

    # Each worker marks its turn as busy, so that a quiet point starts only when no request is in flight.
    def turn(self):
        while not self.ending.is_set():
            if not self.go.wait(0.2):
                continue
            with self.busy_lock:
                if not self.go.is_set():
                    continue
                self.busy += 1
            return True
        return False

    def done(self):
        with self.busy_lock:
            self.busy -= 1
            if self.busy == 0:
                self.idle.notify_all()

    def pause(self, timeout=30):
        self.go.clear()
        deadline = time.monotonic() + timeout
        with self.busy_lock:
            while self.busy > 0 and time.monotonic() < deadline:
                self.idle.wait(0.2)
            return self.busy == 0

    def resume(self):
        self.go.set()

    def start(self):
        for number in range(self.clients):
            self.threads.append(threading.Thread(target=self.client, args=(number,), daemon=True))
        self.threads.append(threading.Thread(target=self.cli_loop, daemon=True))
        self.threads.append(threading.Thread(target=self.world_loop, daemon=True))
        for thread in self.threads:
            thread.start()

    def stop(self):
        self.ending.set()
        self.go.set()
        process = self.cli_process
        if process is not None and process.poll() is None:
            process.kill()
        for thread in self.threads:
            thread.join(timeout=40)

    def count(self, outcome):
        with self.outcomes_lock:
            self.outcomes[outcome] += 1

    def exchange(self, name, request, hang_up_after=None):
        """One request on one of the driver's sockets: written, half-closed, answered until the close."""
        path = os.path.join(self.runtime_dir, name)
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        connection.settimeout(35)
        try:
            connection.connect(path)
            connection.sendall(request)
            if hang_up_after is not None:
                # A client that gives up while it waits: the driver must let the connection go at once.
                time.sleep(hang_up_after)
                return "hung-up"
            connection.shutdown(socket.SHUT_WR)
            answer = b""
            while True:
                chunk = connection.recv(4096)
                if not chunk:
                    break
                answer += chunk
            return "status %d" % answer[0] if answer else "closed"
        except FileNotFoundError:
            return "no socket"
        except ConnectionRefusedError:
            return "refused"
        except OSError as error:
            return "error " + (error.strerror or type(error).__name__)
        finally:
            connection.close()

    def misbehave(self, rng, name):
        path = os.path.join(self.runtime_dir, name)
        connection = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            connection.connect(path)
            kind = rng.choice(["silent", "half", "gone"])
            if kind == "half":
                connection.sendall(bytes([SET_SETTING]))  # a request that stops halfway
            if kind in ("silent", "half"):
                time.sleep(2.3)  # past the driver's deadline for reading a request
            return "misbehaved " + kind
        except OSError:
            return "misbehaved, no socket"
        finally:
            connection.close()

    def client(self, number):
        rng = random.Random("%s-client-%d" % (self.seed, number))
        # Each client writes its own setting, so that clients do not race over one value.
        setting = 9 + number % 6
        while self.turn():
            try:
                kelvo = self.world.kelvo()
                if rng.random() < 0.6:
                    address = rng.choice(kelvo)
                    name = APP_SOCKET + address
                    if rng.random() < 0.01:
                        outcome = self.misbehave(rng, name)
                    else:
                        request = rng.choice([
                            bytes([DESCRIPTOR]), bytes([STATE]), bytes([STATE]), bytes([VERSION]),
                            bytes([SET_SETTING, setting, rng.randrange(256)]),
                            bytes([INDICATE, rng.choice([1, 3, 6]), 0, 0]),
                            bytes([TRANSMIT_RPC, 8]), bytes([TRANSMIT_RPC, 11]), bytes([TRANSMIT_RPC, 5]),
                            bytes([TRANSMIT_RPC, 17]), bytes([TRANSMIT_RPC, 13]),
                            bytes([TRANSMIT_RPC, 2, 5]) + SELECT_APDU[:4] + SELECT_APDU[4:],
                        ])
                        outcome = self.exchange(name, request)
                else:
                    address = rng.choice(self.world.addresses())
                    name = CARD_SOCKET + address
                    kind = rng.random()
                    if kind < 0.3:
                        outcome = self.exchange(name, bytes([CARD_STATUS]))
                    elif kind < 0.75:
                        outcome = self.exchange(name, bytes([POWER_UP]))
                        if outcome == "status 0":
                            outcome = self.exchange(name, bytes([TRANSMIT]) + SELECT_APDU)
                            self.exchange(name, bytes([POWER_DOWN]))
                    else:
                        wait = bytes([WAIT_FOR_CHANGE, 1]) + struct.pack("<I", rng.randrange(100, 1500))
                        hang_up = rng.uniform(0.05, 0.5) if rng.random() < 0.3 else None
                        outcome = self.exchange(name, wait, hang_up)
                self.count(outcome)
            finally:
                self.done()

    def cli_loop(self):
        rng = random.Random("%s-cli" % self.seed)
        while self.turn():
            try:
                address = rng.choice(self.world.kelvo())
                arguments = rng.choice([["list"], ["state", address], ["descriptor", address],
                                        ["rpc", address, "05"]])
                try:
                    self.cli_process = subprocess.Popen([self.cli, "--driver"] + arguments, env=self.cli_env,
                                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                except OSError as error:
                    # A build beside the run may be writing the program just now: the next turn tries again.
                    self.count("kelvo-cli did not start: " + (error.strerror or type(error).__name__))
                else:
                    try:
                        status = self.cli_process.wait(timeout=60)
                    except subprocess.TimeoutExpired:
                        self.cli_process.kill()
                        status = "timeout"
                    self.count("kelvo-cli %s: %s" % (arguments[0], status))
            finally:
                self.done()
            time.sleep(0.2)

    def world_loop(self):
        while self.turn():
            try:
                self.world.step()
            finally:
                self.done()
            time.sleep(self.world.random.uniform(0.5, 2.0))


# ---------------------------------------------------------------------------------------------------------------
# Samples

def process_figures(pid):
    with open("/proc/%d/status" % pid, encoding="utf-8") as file:
        rss = next(int(line.split()[1]) for line in file if line.startswith("VmRSS:"))
    threads = len(os.listdir("/proc/%d/task" % pid))
    files = len(os.listdir("/proc/%d/fd" % pid))
    return rss, threads, files


def log_bytes(paths):
    """A log and its rotated generations (NAME.1, NAME.2, ...), together."""
    total = 0
    for path in paths:
        directory, name = os.path.split(path)
        try:
            for entry in os.listdir(directory):
                if entry == name or (entry.startswith(name + ".") and entry[len(name) + 1:].isdigit()):
                    total += os.path.getsize(os.path.join(directory, entry))
        except FileNotFoundError:
            pass
    return total


def thread_names(pid):
    names = collections.Counter()
    for task in os.listdir("/proc/%d/task" % pid):
        try:
            with open("/proc/%d/task/%s/comm" % (pid, task), encoding="utf-8", errors="replace") as file:
                names[file.read().strip()] += 1
        except FileNotFoundError:
            pass
    return names


def open_file_kinds(pid):
    kinds = collections.Counter()
    for entry in os.listdir("/proc/%d/fd" % pid):
        try:
            target = os.readlink("/proc/%d/fd/%s" % (pid, entry))
        except OSError:
            continue
        # Files by path; "socket:[123]" and "pipe:[45]" by kind; "anon_inode:[eventfd]" as it stands.
        if target.startswith("anon_inode:"):
            kinds[target] += 1
        else:
            kinds[target.split(":[")[0]] += 1
    return kinds


FIELDS = ["seconds", "phase", "driver_rss_kib", "driver_threads", "driver_fds", "driver_log_bytes",
          "central_rss_kib", "central_threads", "central_fds", "central_log_bytes", "requests", "world_events"]


# ---------------------------------------------------------------------------------------------------------------
# Verdicts

def slope_per_hour(points):
    """Least-squares slope of (seconds, value) points, per hour."""
    if len(points) < 2:
        return 0.0
    mean_t = sum(t for t, _ in points) / len(points)
    mean_v = sum(v for _, v in points) / len(points)
    spread = sum((t - mean_t) ** 2 for t, _ in points)
    if spread == 0:
        return 0.0
    return sum((t - mean_t) * (v - mean_v) for t, v in points) / spread * 3600.0


def long_verdict(samples, start, end):
    """Memory: the slope over the second half. Threads and files: the floor (minimum) of the last quarter against
    the floor of the third quarter, so a count that only swings with the load passes and one that creeps up fails."""
    failures = []
    notes = []
    half = start + (end - start) / 2
    three_quarters = start + (end - start) * 3 / 4
    second = [s for s in samples if s["phase"] == "load" and s["seconds"] >= half]
    third = [s for s in second if s["seconds"] < three_quarters]
    fourth = [s for s in second if s["seconds"] >= three_quarters]
    if len(third) < 3 or len(fourth) < 3:
        return ["too few samples in the second half for a verdict"], notes
    for program in ("driver", "central"):
        slope = slope_per_hour([(s["seconds"], s[program + "_rss_kib"] / 1024.0) for s in second])
        notes.append("%s rss slope %+.2f MiB/h" % (program, slope))
        if slope > SLOPE_LIMIT_MIB_PER_HOUR:
            failures.append("%s: resident memory grows %.2f MiB/h over the second half (limit %.1f)"
                            % (program, slope, SLOPE_LIMIT_MIB_PER_HOUR))
        for figure, label in (("threads", "threads"), ("fds", "open files")):
            key = program + "_" + figure
            before = min(s[key] for s in third)
            after = min(s[key] for s in fourth)
            notes.append("%s %s floor %d -> %d" % (program, label, before, after))
            if after > before:
                failures.append("%s: %s grow over the second half (floor %d in its first half, %d in its second)"
                                % (program, label, before, after))
    return failures, notes


def short_verdict(samples, baseline, final):
    """Threads and open files: the least of the samples after the load stopped against the least of the first two
    after the warm-up. Kelvo Central polls its readers on its own, quiet point or not, so one sample may catch it
    with a request's socket open; a thread or descriptor that was left behind shows in every sample after the load."""
    failures = []
    settled = [s for s in samples if s["phase"] == "settle"] or [final]
    start = [s for s in samples if s["seconds"] >= baseline["seconds"]][:2]
    for program in ("driver", "central"):
        for figure, label in (("threads", "threads"), ("fds", "open files")):
            key = program + "_" + figure
            before = min(s[key] for s in start)
            after = min(s[key] for s in settled)
            if after > before:
                failures.append("%s: %s did not return to %d after the load (%d)" % (program, label, before, after))
        key = program + "_rss_kib"
        if final[key] > 2 * baseline[key]:
            failures.append("%s: resident memory more than doubled (%d KiB -> %d KiB)"
                            % (program, baseline[key], final[key]))
    return failures


# ---------------------------------------------------------------------------------------------------------------
# The plot

def plot(samples, baseline_at, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as pyplot
    except ImportError:
        log("no matplotlib (python3-matplotlib, scripts/install-deps): no plot")
        return False
    # One column per program: on a shared axis the driver's few MiB would be a flat line under the application's.
    figure, axes = pyplot.subplots(4, 2, figsize=(12, 11), sharex=True)
    minutes = [s["seconds"] / 60.0 for s in samples]
    settle = [s["seconds"] / 60.0 for s in samples if s["phase"] == "settle"]
    rows = [("rss_kib", "resident memory (MiB)", 1 / 1024.0), ("threads", "threads", 1),
            ("fds", "open files", 1), ("log_bytes", "log (KiB)", 1 / 1024.0)]
    for column, (program, colour) in enumerate((("driver", "tab:blue"), ("central", "tab:orange"))):
        axes[0][column].set_title("kelvo-driver" if program == "driver" else "kelvo-central")
        for row, (key, title, scale) in enumerate(rows):
            axis = axes[row][column]
            axis.plot(minutes, [s[program + "_" + key] * scale for s in samples], color=colour, linewidth=1.2,
                      marker=".", markersize=3)
            axis.set_ylabel(title)
            axis.grid(True, alpha=0.3)
            if baseline_at is not None:
                axis.axvline(baseline_at / 60.0, color="grey", linestyle=":", linewidth=1)
            if settle:
                axis.axvspan(min(settle), max(minutes), color="grey", alpha=0.1)
        axes[-1][column].set_xlabel("minutes")
    figure.suptitle("soak run, kelvo-driver with 8 emulated readers and kelvo-central "
                    "(dotted: the baseline after the warm-up; shaded: the load stopped)")
    figure.tight_layout()
    figure.savefig(path, dpi=90)
    pyplot.close(figure)
    return True


# ---------------------------------------------------------------------------------------------------------------
# The programs

class Programs:
    def __init__(self):
        self.started = []  # (name, Popen), in start order

    def start(self, name, arguments, **options):
        process = subprocess.Popen(arguments, **options)
        self.started.append((name, process))
        return process

    def stop(self, name, process, grace=10):
        """SIGTERM, then SIGKILL after the grace period; answers the exit status, or None when it had to be killed."""
        if process.poll() is not None:
            return process.returncode
        process.terminate()
        try:
            return process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            log("%s did not end within %d s of SIGTERM; killed" % (name, grace))
            process.kill()
            process.wait()
            return None

    def stop_all(self):
        for name, process in reversed(self.started):
            self.stop(name, process, grace=5)
        self.started.clear()


def working_display():
    if not os.environ.get("DISPLAY"):
        return False
    return subprocess.run(["xdpyinfo"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def start_xvfb(programs):
    read_end, write_end = os.pipe()
    programs.start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                   pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        raise RuntimeError("Xvfb did not start")
    return ":" + number


def start_session_bus(programs, environment):
    bus = programs.start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=environment, text=True)
    address = bus.stdout.readline().strip()
    if not address:
        raise RuntimeError("the session bus did not start")
    return address


def exit_text(status):
    return "killed by %s" % signal.Signals(-status).name if status < 0 else "status %d" % status


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.1)
    raise RuntimeError("%s within %d s" % (what, seconds))


def expected_sockets(world):
    names = [CARD_SOCKET + a for a in world.addresses()]
    names += [APP_SOCKET + a for a in world.kelvo()]
    return names


def all_sockets_present(runtime_dir, world):
    return all(os.path.exists(os.path.join(runtime_dir, name)) for name in expected_sockets(world))


def quiet_point(world, runtime, load):
    """Brings both programs into the same state before every sample: every reader leaves the air and comes back,
    so each has a new stack in the driver (new sockets, worker pools of one, no card timer running) and is found
    again by the application; each Kelvo reader answers one descriptor request; then nothing happens for a while.
    What a sample counts above the first one's is then something the readers' teardown left behind."""
    world.leave_all()
    try:
        wait_for(lambda: not any(os.path.exists(os.path.join(runtime, name)) for name in expected_sockets(world)),
                 20, "the driver still serves readers that left")
    except RuntimeError as error:
        log(str(error))
    world.return_all()
    try:
        wait_for(lambda: all_sockets_present(runtime, world), 20, "not every reader was back")
    except RuntimeError as error:
        log(str(error))
    for address in world.kelvo():
        load.exchange(APP_SOCKET + address, bytes([DESCRIPTOR]))
    time.sleep(QUIET_SECONDS)


def main():
    parser = argparse.ArgumentParser(description="soak run of kelvo-driver and kelvo-central (docs/soak.md)")
    parser.add_argument("build", help="build folder")
    parser.add_argument("--seconds", type=float, default=3600, help="length of the run (default 3600)")
    parser.add_argument("--out", help="folder for the CSV, the plot and the logs (default BUILD/soak)")
    parser.add_argument("--clients", type=int, default=4, help="client threads on the driver's sockets (4)")
    parser.add_argument("--seed", default=None, help="seed of the load (random unless given)")
    parser.add_argument("--xvfb", action="store_true", help="a virtual display even when one is there")
    parser.add_argument("--verdict", choices=["auto", "short", "long"], default="auto",
                        help="short: counts return after the load; long: no growth over the second half; "
                             "auto: long from %d s on" % LONG_RUN_SECONDS)
    options = parser.parse_args()

    build = os.path.abspath(options.build)
    driver = os.path.join(build, "driver", "kelvo-driver")
    central = os.path.join(build, "central", "kelvo-central")
    cli = os.path.join(build, "tools", "kelvo-cli", "kelvo-cli")
    handler = os.path.join(build, "ifd-handler", "libkelvo-ifd.so")
    for program in (driver, central, cli):
        if not os.access(program, os.X_OK):
            log("%s is missing; build first" % program)
            return 2
    seed = options.seed if options.seed is not None else str(random.randrange(1 << 31))
    verdict_kind = options.verdict
    if verdict_kind == "auto":
        verdict_kind = "long" if options.seconds >= LONG_RUN_SECONDS else "short"
    out = os.path.abspath(options.out or os.path.join(build, "soak"))

    # The run's files hold reader keys and logs: the owner's only.
    os.umask(0o077)
    os.makedirs(out, exist_ok=True)
    for stale in ("soak.csv", "soak.png", "summary.txt", "driver.log", "central.log", "driver.stderr",
                  "central.stderr"):
        if os.path.exists(os.path.join(out, stale)):
            os.remove(os.path.join(out, stale))
    work = tempfile.mkdtemp(prefix="kelvo-soak-")
    programs = Programs()
    load = None
    result = 2
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, on_signal)
    summary = None
    try:
        log("seed %s, %d s, %s verdict, output in %s" % (seed, options.seconds, verdict_kind, out))
        runtime = os.path.join(work, "run")
        data = os.path.join(work, "data")
        settings = os.path.join(work, "driver-settings")
        xdg_runtime = os.path.join(work, "xdg-runtime")
        state = os.path.join(work, "state")
        config = os.path.join(work, "config")
        for directory in (runtime, data, os.path.join(data, "driver"), settings, xdg_runtime, state, config):
            os.makedirs(directory)
        # Open to all as the driver's sockets are (docs/driver.md); the work folder above it is ours alone.
        os.chmod(runtime, 0o755)
        # The driver's log file is written while this marker exists.
        open(os.path.join(data, "logging"), "w").close()
        # A user who has seen the tutorial: the run measures the program, not a first start's web engine.
        os.makedirs(os.path.join(config, "trevalon GmbH"))
        with open(os.path.join(config, "trevalon GmbH", "Kelvo Central.conf"), "w", encoding="utf-8") as file:
            file.write("[General]\ntutorialOnStarup=false\n")

        environment = dict(os.environ)
        environment.update({
            "TREVALON_RUNTIME_DIR": runtime, "TREVALON_DATA_DIR": data, "XDG_STATE_HOME": state,
            "XDG_CONFIG_HOME": config, "XDG_RUNTIME_DIR": xdg_runtime,
        })
        environment.pop("KELVO_TRACE", None)
        if options.xvfb or not working_display():
            environment["DISPLAY"] = start_xvfb(programs)
            log("no display asked for: Xvfb on %s" % environment["DISPLAY"])
        environment["DBUS_SESSION_BUS_ADDRESS"] = start_session_bus(programs, environment)
        if shutil.which("trayer"):
            programs.start("trayer", ["trayer", "--edge", "top", "--align", "right", "--width", "10", "--height",
                                      "24", "--SetDockType", "false"], env=environment,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

        fifo = os.path.join(work, "driver.ctl")
        world = World(SCENARIO, fifo, seed)
        driver_environment = dict(environment, TREVALON_SETTINGS_DIR=settings, KELVO_SIM_CONTROL=fifo)
        driver_stderr = os.path.join(work, "driver.stderr")
        with open(driver_stderr, "w") as stderr_file:
            driver_process = programs.start(
                "kelvo-driver", [driver, "--scenario", SCENARIO, "--poll-interval", "500", "--ifd-handler", handler],
                env=driver_environment, stdout=stderr_file, stderr=subprocess.STDOUT)
        wait_for(lambda: all_sockets_present(runtime, world) or driver_process.poll() is not None, 60,
                 "the driver's sockets for all 8 readers did not appear")
        if driver_process.poll() is not None:
            raise RuntimeError("kelvo-driver ended at its start (%d); see %s" % (driver_process.returncode, out))
        log("kelvo-driver (pid %d) serves all 8 readers" % driver_process.pid)

        central_log = os.path.join(state, "kelvo-central", "central.log")
        central_stderr = os.path.join(work, "central.stderr")
        central_environment = dict(environment, KELVO_BLE_BACKEND="sim", KELVO_SIM_SCENARIO=NO_READERS)
        if os.geteuid() == 0:
            central_environment["QTWEBENGINE_DISABLE_SANDBOX"] = "1"
        with open(central_stderr, "w") as stderr_file:
            central_process = programs.start("kelvo-central", [central], env=central_environment,
                                             stdout=stderr_file, stderr=subprocess.STDOUT)
        readers_shown = len(world.kelvo())
        wait_for(lambda: sum(line.count("Initialized device") for line in read_lines(central_log)) >= readers_shown
                 or central_process.poll() is not None, 60,
                 "kelvo-central did not show the driver's %d readers" % readers_shown)
        if central_process.poll() is not None:
            raise RuntimeError("kelvo-central ended at its start (%d)" % central_process.returncode)
        log("kelvo-central (pid %d) shows the driver's %d readers" % (central_process.pid, readers_shown))

        cli_environment = dict(environment)
        load = Load(world, runtime, cli, cli_environment, options.clients, seed)
        load.start()

        warm_up = 60.0 if verdict_kind == "long" else 20.0
        settle = 30.0 if verdict_kind == "long" else 20.0
        settle = min(settle, max(options.seconds / 4, SAMPLE_PERIOD))
        warm_up = min(warm_up, options.seconds / 4)
        load_end = options.seconds - settle
        samples = []
        baseline = None
        names_at_baseline = {}
        files_at_baseline = {}
        started = time.monotonic()
        csv_path = os.path.join(out, "soak.csv")
        with open(csv_path, "w", newline="", encoding="utf-8") as csv_file:
            writer = csv.DictWriter(csv_file, fieldnames=FIELDS)
            writer.writeheader()
            next_sample = 0.0
            while True:
                elapsed = time.monotonic() - started
                # The phase of the coming sample, which the load before it belongs to.
                phase = "warm-up" if next_sample < warm_up else ("load" if next_sample < load_end else "settle")
                if phase != "settle":
                    load.resume()
                if elapsed + 1e-6 < next_sample - QUIET_SECONDS:
                    time.sleep(min(0.2, next_sample - QUIET_SECONDS - elapsed))
                    continue
                quiet = load.pause()
                quiet_point(world, runtime, load)
                for name, process in (("kelvo-driver", driver_process), ("kelvo-central", central_process)):
                    if process.poll() is not None:
                        raise ProgramEnded("%s ended during the run (%s)" % (name, exit_text(process.returncode)))
                seconds = round(time.monotonic() - started, 1)
                driver_figures = process_figures(driver_process.pid)
                central_figures = process_figures(central_process.pid)
                with load.outcomes_lock:
                    requests = sum(load.outcomes.values())
                sample = {
                    "seconds": seconds, "phase": phase,
                    "driver_rss_kib": driver_figures[0], "driver_threads": driver_figures[1],
                    "driver_fds": driver_figures[2],
                    "driver_log_bytes": log_bytes([os.path.join(data, "driver.log"), driver_stderr]),
                    "central_rss_kib": central_figures[0], "central_threads": central_figures[1],
                    "central_fds": central_figures[2],
                    "central_log_bytes": log_bytes([central_log, central_stderr]),
                    "requests": requests, "world_events": sum(world.events.values()),
                }
                if not quiet:
                    log("at %.0f s the load did not come to rest within 30 s" % seconds)
                samples.append(sample)
                writer.writerow(sample)
                csv_file.flush()
                if baseline is None and phase != "warm-up":
                    baseline = sample
                    for name, process in (("driver", driver_process), ("central", central_process)):
                        names_at_baseline[name] = thread_names(process.pid)
                        files_at_baseline[name] = open_file_kinds(process.pid)
                    log("baseline at %.0f s: driver %d KiB %d threads %d files, central %d KiB %d threads %d files"
                        % (seconds, sample["driver_rss_kib"], sample["driver_threads"], sample["driver_fds"],
                           sample["central_rss_kib"], sample["central_threads"], sample["central_fds"]))
                next_sample += SAMPLE_PERIOD
                if time.monotonic() - started >= options.seconds:
                    break

        final = samples[-1]
        names_at_end = {"driver": thread_names(driver_process.pid), "central": thread_names(central_process.pid)}
        files_at_end = {"driver": open_file_kinds(driver_process.pid), "central": open_file_kinds(central_process.pid)}
        load.stop()
        outcomes = dict(load.outcomes)
        load = None
        driver_status = programs.stop("kelvo-driver", driver_process)
        programs.started = [(n, p) for n, p in programs.started if p is not driver_process]
        central_status = programs.stop("kelvo-central", central_process)
        programs.started = [(n, p) for n, p in programs.started if p is not central_process]

        failures = []
        notes = []
        if baseline is None:
            failures.append("no sample after the warm-up")
            baseline = final
        if verdict_kind == "long":
            long_failures, notes = long_verdict(samples, baseline["seconds"], load_end)
            failures += long_failures
        else:
            failures += short_verdict(samples, baseline, final)
        if driver_status != 0:
            failures.append("kelvo-driver did not end with status 0 within 10 s of SIGTERM (%s)" % driver_status)
        if central_status is None:
            failures.append("kelvo-central did not end within 10 s of SIGTERM")

        plotted = plot(samples, baseline["seconds"], os.path.join(out, "soak.png"))
        for name, path in (("driver.log", os.path.join(data, "driver.log")), ("driver.stderr", driver_stderr),
                           ("central.log", central_log), ("central.stderr", central_stderr)):
            if os.path.exists(path):
                shutil.copyfile(path, os.path.join(out, name))

        outcome_lines = ["%8d  %s" % (count, what) for what, count in sorted(outcomes.items())]
        report = ["requests by outcome:"] + outcome_lines
        report += ["world events:"] + ["%8d  %s" % (c, w) for w, c in sorted(world.events.items())]
        if world.errors:
            report += ["world commands refused:"] + ["%8d  %s" % (c, w) for w, c in sorted(world.errors.items())]
        report += notes
        for program in ("driver", "central"):
            grown = names_at_end[program] - names_at_baseline.get(program, collections.Counter())
            if grown:
                report.append("%s threads beyond the baseline by name: %s" % (program, dict(grown)))
            more = files_at_end[program] - files_at_baseline.get(program, collections.Counter())
            if more:
                report.append("%s open files beyond the baseline by kind: %s" % (program, dict(more)))
        report += ["FAILED: " + failure for failure in failures]
        for line in report:
            print("  " + line)
        summary = ("soak %s seconds=%d verdict=%s seed=%s driver: rss %d->%d KiB threads %d->%d files %d->%d | "
                   "central: rss %d->%d KiB threads %d->%d files %d->%d | requests=%d events=%d out=%s%s" % (
                       verdict_kind, options.seconds, "FAILED" if failures else "ok", seed,
                       baseline["driver_rss_kib"], final["driver_rss_kib"], baseline["driver_threads"],
                       final["driver_threads"], baseline["driver_fds"], final["driver_fds"],
                       baseline["central_rss_kib"], final["central_rss_kib"], baseline["central_threads"],
                       final["central_threads"], baseline["central_fds"], final["central_fds"],
                       final["requests"], final["world_events"], out, "" if plotted else " (no plot)"))
        with open(os.path.join(out, "summary.txt"), "w", encoding="utf-8") as file:
            file.write("\n".join(report + [summary]) + "\n")
        result = 1 if failures else 0
    except Interrupted as interruption:
        summary = "soak interrupted (%s); every program it started is stopped" % interruption
        result = 130
    except ProgramEnded as error:
        summary = "soak FAILED: %s; its logs are in %s" % (error, out)
        result = 1
    except RuntimeError as error:
        summary = "soak could not run: %s" % error
        result = 2
    finally:
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        signal.signal(signal.SIGTERM, signal.SIG_IGN)
        if load is not None:
            load.stop()
        programs.stop_all()
        if result != 0 and not os.path.exists(os.path.join(out, "summary.txt")):
            for name, path in (("driver.log", os.path.join(work, "data", "driver.log")),
                               ("driver.stderr", os.path.join(work, "driver.stderr")),
                               ("central.log", os.path.join(work, "state", "kelvo-central", "central.log")),
                               ("central.stderr", os.path.join(work, "central.stderr"))):
                if os.path.exists(path):
                    shutil.copyfile(path, os.path.join(out, name))
        shutil.rmtree(work, ignore_errors=True)
        if summary:
            print(summary, flush=True)
    return result


if __name__ == "__main__":
    sys.exit(main())
