#!/usr/bin/python3
# SPDX-License-Identifier: Apache-2.0
"""BlueZ clients that are not ours, against kelvo-sim: bleak (scan, filters, connect, read, write, notify, pair),
bluetoothctl (controller, devices, info, the gatt menu), and the adapter's discovery and pairing rules as a plain
D-Bus client meets them. Usage: third-party-clients-test.py KELVO_SIM SCENARIO"""

import asyncio
import os
import pty
import re
import select
import subprocess
import sys
import time

KELVO_SERVICE = "723e2ee5-f0aa-4f13-a557-6b3f0e916803"
SPARE_READ = "00000006-0000-1000-8000-00805f9b34fb"
SPARE_WRITE = "00000005-0000-1000-8000-00805f9b34fb"
NOTIFICATION = "00000008-0000-1000-8000-00805f9b34fb"
BATTERY_LEVEL = "00002a19-0000-1000-8000-00805f9b34fb"
READER = "00:1A:7D:DA:71:13"
UNPAIRED = "00:1A:7D:DA:82:24"
PENTALOQ = "5E:0A:1C:00:00:01"
THERMOMETER = "A0:A1:A2:A3:A4:A5"
ADAPTER = "/org/bluez/hci0"

failures = []


def check(condition, what):
    print(("ok   " if condition else "FAIL ") + what, flush=True)
    if not condition:
        failures.append(what)


def device_path(address):
    return ADAPTER + "/dev_" + address.replace(":", "_")


class Sim:
    """kelvo-sim on a bus of its own."""

    def __init__(self, program, scenario):
        self.process = subprocess.Popen([program, scenario], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        text=True)
        self.address = None
        for line in self.process.stdout:
            line = line.strip()
            if line.startswith("DBUS_SYSTEM_BUS_ADDRESS="):
                self.address = line.split("=", 1)[1]
            if line == "ready":
                break
        if not self.address:
            raise RuntimeError("kelvo-sim did not start")

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)


async def bus_connection(address):
    from dbus_fast.aio import MessageBus
    return await MessageBus(bus_address=address).connect()


async def call(bus, path, interface, member, signature="", body=None):
    """Returns (error name or None, body)."""
    from dbus_fast import Message, MessageType
    reply = await bus.call(Message(destination="org.bluez", path=path, interface=interface, member=member,
                                   signature=signature, body=body or []))
    if reply.message_type == MessageType.ERROR:
        return reply.error_name, reply.body
    return None, reply.body


async def get_property(bus, path, interface, name):
    error, body = await call(bus, path, "org.freedesktop.DBus.Properties", "Get", "ss", [interface, name])
    return None if error else body[0].value


async def managed_paths(bus):
    _, body = await call(bus, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects")
    return body[0]


async def sim_command(bus, line):
    from dbus_fast import Message
    reply = await bus.call(Message(destination="org.bluez", path="/org/kelvo/sim", interface="org.kelvo.Sim1",
                                   member="Command", signature="s", body=[line]))
    return reply.body[0]


async def adapter_rules(address):
    """Discovery sessions belong to their client; BlueZ's refusals."""
    from dbus_fast import Variant
    first = await bus_connection(address)
    second = await bus_connection(address)
    adapter = "org.bluez.Adapter1"
    error, body = await call(first, ADAPTER, adapter, "GetDiscoveryFilters")
    check(error is None and body[0] == ["UUIDs", "RSSI", "Pathloss", "Transport", "DuplicateData", "Discoverable",
                                        "Pattern"], "GetDiscoveryFilters names BlueZ's seven filters")
    error, _ = await call(first, ADAPTER, adapter, "SetDiscoveryFilter", "a{sv}", [{"Colour": Variant("s", "red")}])
    check(error == "org.bluez.Error.InvalidArguments", "an unknown filter is refused: %s" % error)
    error, _ = await call(first, ADAPTER, adapter, "SetDiscoveryFilter", "a{sv}",
                          [{"RSSI": Variant("n", -60), "Pathloss": Variant("q", 40)}])
    check(error == "org.bluez.Error.InvalidArguments", "RSSI and Pathloss together are refused: %s" % error)
    error, _ = await call(first, ADAPTER, adapter, "StopDiscovery")
    check(error == "org.bluez.Error.Failed", "StopDiscovery without a session fails: %s" % error)

    check(await get_property(first, ADAPTER, adapter, "Discovering") is False, "not discovering at start")
    error, _ = await call(first, ADAPTER, adapter, "StartDiscovery")
    check(error is None, "StartDiscovery: %s" % error)
    error, _ = await call(first, ADAPTER, adapter, "StartDiscovery")
    check(error == "org.bluez.Error.InProgress", "a second StartDiscovery of one client: %s" % error)
    error, _ = await call(second, ADAPTER, adapter, "StartDiscovery")
    check(error is None, "another client discovers too: %s" % error)
    error, _ = await call(second, ADAPTER, adapter, "StopDiscovery")
    check(error is None and await get_property(first, ADAPTER, adapter, "Discovering") is True,
          "one client stopping leaves the other's discovery running")
    # The unpaired reader is unknown until discovery hears it.
    await asyncio.sleep(0.5)
    check(device_path(UNPAIRED) in await managed_paths(second), "discovery made the unpaired reader known")
    first.disconnect()
    await asyncio.sleep(0.5)
    check(await get_property(second, ADAPTER, adapter, "Discovering") is False,
          "a client leaving the bus ends its discovery")

    # Switched off, the adapter refuses discovery and connections.
    error, _ = await call(second, ADAPTER, "org.freedesktop.DBus.Properties", "Set", "ssv",
                          [adapter, "Powered", Variant("b", False)])
    check(error is None and await get_property(second, ADAPTER, adapter, "Powered") is False,
          "Powered set off: %s" % error)
    error, _ = await call(second, ADAPTER, adapter, "StartDiscovery")
    check(error == "org.bluez.Error.NotReady", "no discovery while off: %s" % error)
    error, _ = await call(second, device_path(READER), "org.bluez.Device1", "Connect")
    check(error == "org.bluez.Error.NotReady", "no connection while off: %s" % error)
    await call(second, ADAPTER, "org.freedesktop.DBus.Properties", "Set", "ssv",
               [adapter, "Powered", Variant("b", True)])

    # Pairing: one at a time, cancellable, and refused for a bond that exists.
    device = "org.bluez.Device1"
    error, _ = await call(second, device_path(READER), device, "Pair")
    check(error == "org.bluez.Error.AlreadyExists", "a paired reader is not paired again: %s" % error)
    error, _ = await call(second, device_path(UNPAIRED), device, "CancelPairing")
    check(error == "org.bluez.Error.DoesNotExist", "nothing to cancel: %s" % error)
    pairing = asyncio.ensure_future(call(second, device_path(UNPAIRED), device, "Pair"))
    await asyncio.sleep(0.02)
    error, _ = await call(second, device_path(UNPAIRED), device, "CancelPairing")
    check(error is None, "CancelPairing during a pairing: %s" % error)
    error, _ = await pairing
    check(error == "org.bluez.Error.AuthenticationCanceled", "the cancelled Pair says so: %s" % error)
    check(await get_property(second, device_path(UNPAIRED), device, "Paired") is False, "still unpaired")
    await call(second, device_path(UNPAIRED), device, "Disconnect")

    # bluetoothctl registers an agent at start: BlueZ's rules for agents.
    manager = "org.bluez.AgentManager1"
    error, _ = await call(second, "/org/bluez", manager, "RegisterAgent", "os", ["/test/agent", "Telepathy"])
    check(error == "org.bluez.Error.InvalidArguments", "an unknown agent capability is refused: %s" % error)
    error, _ = await call(second, "/org/bluez", manager, "RegisterAgent", "os", ["/test/agent", "NoInputNoOutput"])
    check(error is None, "RegisterAgent: %s" % error)
    error, _ = await call(second, "/org/bluez", manager, "RegisterAgent", "os", ["/test/agent", "NoInputNoOutput"])
    check(error == "org.bluez.Error.AlreadyExists", "one agent per client: %s" % error)
    error, _ = await call(second, "/org/bluez", manager, "RequestDefaultAgent", "o", ["/test/other"])
    check(error == "org.bluez.Error.DoesNotExist", "only a registered agent becomes the default: %s" % error)
    error, _ = await call(second, "/org/bluez", manager, "UnregisterAgent", "o", ["/test/agent"])
    check(error is None, "UnregisterAgent: %s" % error)
    second.disconnect()


async def bleak_client(address):
    """bleak as an application would use it: discover, filter, connect, read, write, notify, pair."""
    os.environ["DBUS_SYSTEM_BUS_ADDRESS"] = address
    from bleak import BleakClient, BleakScanner

    found = await BleakScanner.discover(timeout=2.5, return_adv=True)
    seen = {device.address: advertisement for device, advertisement in found.values()}
    check(set(seen) >= {READER, UNPAIRED, PENTALOQ, THERMOMETER}, "bleak finds every device: %s" % sorted(seen))
    reader = seen.get(READER)
    if reader:
        check(-55 <= reader.rssi <= -49, "the reader's RSSI is near its -52 dBm: %d" % reader.rssi)
        check(reader.local_name == "Kelvo 5123456789", "the reader's name: %s" % reader.local_name)
        check(reader.manufacturer_data == {0x05F1: b"\x4b\x01"}, "manufacturer data: %s" % reader.manufacturer_data)
        check(reader.service_data == {"00006803-0000-1000-8000-00805f9b34fb": b"\x01"},
              "service data: %s" % reader.service_data)
        check(reader.tx_power == 4, "TX power: %s" % reader.tx_power)
        check(KELVO_SERVICE in reader.service_uuids, "the reader names its service: %s" % reader.service_uuids)

    by_service = await BleakScanner.discover(timeout=2.0, service_uuids=[KELVO_SERVICE])
    check({device.address for device in by_service} == {READER, UNPAIRED},
          "a service filter passes only the Kelvo readers: %s" % sorted(d.address for d in by_service))
    strong = await BleakScanner.discover(timeout=2.0, bluez={"filters": {"RSSI": -60}})
    check({device.address for device in strong} == {READER, THERMOMETER},
          "an RSSI filter passes only the near devices: %s" % sorted(d.address for d in strong))

    notified = asyncio.Event()
    async with BleakClient(READER, timeout=10.0) as client:
        check(client.is_connected, "bleak connects to the reader")
        service = client.services.get_service(KELVO_SERVICE)
        check(service is not None and len(service.characteristics) == 9, "the reader's service and characteristics")
        generation = await client.read_gatt_char(SPARE_READ)
        check(generation == b"\x01", "reads the generation byte: %s" % generation.hex())
        await client.write_gatt_char(SPARE_WRITE, b"\x00", response=True)
        check(True, "writes with a response")
        await client.start_notify(NOTIFICATION, lambda _, data: notified.set())
        control = await bus_connection(address)
        answer = await sim_command(control, "insert 001a7dda7113")
        try:
            await asyncio.wait_for(notified.wait(), 5.0)
        except asyncio.TimeoutError:
            pass
        check(answer == "ok" and notified.is_set(), "a card put in arrives as a notification")
        await client.stop_notify(NOTIFICATION)
        control.disconnect()
    check(not client.is_connected, "bleak disconnects")

    async with BleakClient(THERMOMETER, timeout=10.0) as client:
        level = await client.read_gatt_char(BATTERY_LEVEL)
        check(level == bytes([64]), "another device's battery level: %s" % level.hex())

    async with BleakClient(UNPAIRED, timeout=10.0) as client:
        check(await client.pair(), "bleak pairs the unpaired reader")
        bus = await bus_connection(address)
        paired = await get_property(bus, device_path(UNPAIRED), "org.bluez.Device1", "Bonded")
        trusted = await get_property(bus, device_path(UNPAIRED), "org.bluez.Device1", "Trusted")
        check(paired is True and trusted is True, "bonded and trusted after pairing")
        bus.disconnect()


def without_terminal_codes(text):
    return re.sub(r"\x1b\[[0-9;?]*[A-Za-z]|\x01|\x02|\r", "", text)


def bluetoothctl(address, *command):
    environment = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address)
    result = subprocess.run(["bluetoothctl"] + list(command), env=environment, capture_output=True, text=True,
                            timeout=30)
    return without_terminal_codes(result.stdout)


class Terminal:
    """bluetoothctl at a terminal, typed into a line at a time, each line waiting for what it should print."""

    def __init__(self, address):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvpe("bluetoothctl", ["bluetoothctl"], dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=address))
        self.output = b""

    def text(self):
        return without_terminal_codes(self.output.decode(errors="replace"))

    def wait_for(self, pattern, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if re.search(pattern, self.text()):
                return True
            ready, _, _ = select.select([self.fd], [], [], 0.1)
            if ready:
                try:
                    self.output += os.read(self.fd, 4096)
                except OSError:
                    break
        return re.search(pattern, self.text()) is not None

    def type(self, line, expect, what):
        # Only what this line prints counts.
        start = len(self.text())
        os.write(self.fd, (line + "\n").encode())
        end = time.monotonic() + 10
        while time.monotonic() < end and not re.search(expect, self.text()[start:]):
            self.wait_for(r"$^", 0.1)
        check(re.search(expect, self.text()[start:]) is not None, "%s (%s)" % (what, line))

    def close(self):
        os.write(self.fd, b"quit\n")
        try:
            os.waitpid(self.pid, 0)
        except ChildProcessError:
            pass
        os.close(self.fd)


def bluetoothctl_checks(address):
    listing = bluetoothctl(address, "list")
    check("Controller 00:1A:7D:00:00:01 kelvo-sim [default]" in listing, "bluetoothctl list: %r" % listing)
    shown = bluetoothctl(address, "show")
    check("Powered: yes" in shown and "Discovering: no" in shown, "bluetoothctl show: %r" % shown[-300:])
    devices = bluetoothctl(address, "devices")
    check("Device %s Kelvo 5123456789" % READER in devices and "Device %s Thermometer" % THERMOMETER in devices,
          "bluetoothctl devices: %r" % devices)
    check(UNPAIRED not in devices, "an unpaired device is not known before discovery")
    info = bluetoothctl(address, "info", READER)
    for line in ("Name: Kelvo 5123456789", "Paired: yes", "Bonded: yes", "Trusted: yes", "Connected: no",
                 "ManufacturerData Key: 0x05f1", "UUID: Vendor specific"):
        check(line in info, "bluetoothctl info shows %r" % line)
    check(re.search(r"RSSI: (0x[0-9a-f]+ )?\(?-5[0-5]\)?", info) is not None, "bluetoothctl info shows the RSSI")

    terminal = Terminal(address)
    try:
        check(terminal.wait_for("Agent registered"), "bluetoothctl registers its agent")
        terminal.type("scan on", "Discovery started", "scanning")
        check(terminal.wait_for(r"\[NEW\] Device %s Kelvo K2000000042" % UNPAIRED),
              "scanning finds the unpaired reader")
        terminal.type("scan off", "Discovery stopped", "scanning ends")
        terminal.type("connect %s" % READER, "Connection successful", "connects")
        terminal.type("menu gatt", "list-attributes", "the gatt menu")
        terminal.type("list-attributes %s" % READER, "00000009-0000-1000-8000-00805f9b34fb",
                      "lists the reader's characteristics")
        terminal.type("select-attribute %s" % SPARE_READ, "char0007", "selects a characteristic")
        terminal.type("read", r"01\s+\.", "reads the generation byte")
        terminal.type("select-attribute %s" % SPARE_WRITE, "char0006", "selects another")
        terminal.type("write 0x00", r"Attempting to write", "writes")
        terminal.type("select-attribute %s" % NOTIFICATION, "char0009", "selects the notification")
        terminal.type("notify on", "Notify started", "subscribes")
        subprocess.run(["busctl", "--address=" + address, "call", "org.bluez", "/org/kelvo/sim", "org.kelvo.Sim1",
                        "Command", "s", "insert 001a7dda7113"], capture_output=True, timeout=10)
        check(terminal.wait_for(r"char0009 Value:"), "a card put in arrives as a notification")
        terminal.type("notify off", "Notify stopped", "unsubscribes")
        terminal.type("back", "Menu main", "back to the main menu")
        terminal.type("disconnect %s" % READER, "Successful disconnected", "disconnects")
    finally:
        terminal.close()


def main():
    program, scenario = sys.argv[1], sys.argv[2]
    sim = Sim(program, scenario)
    try:
        bluetoothctl_checks(sim.address)
        asyncio.run(adapter_rules(sim.address))
        asyncio.run(bleak_client(sim.address))
    finally:
        sim.stop()
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
