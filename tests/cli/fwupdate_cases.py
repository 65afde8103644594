#!/usr/bin/env python3
"""Drives varnel-fwupdate as a person at a terminal or a script would: the
built binary as a subprocess, against simulated instruments and the reference
firmware server (--simulate), and checks that it tells the user what the
application's dialogs tell, with the documented exit codes."""

import argparse
import json
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

EXIT_SUCCESS, EXIT_FAILURE, EXIT_USAGE = 0, 1, 2

NO_SIMULATION = "--simulate: this build has no simulation (it was built without VARNEL_CLI_SIMULATION)"
SANITIZER_MARKERS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")

CHANGELOG = "https://www.varnel.example/pages/tocca-firmware-changelog"

# The application's texts, spelled out here on purpose: a change in the shared
# dialog functions must show as a failure.
NO_DEVICE = ("No device connected\nNo Varnel device detected over USB. Please make sure your device is connected.\n\n"
             "See the Tocca manual for more troubleshooting information.\n")
OLD_BOOTLOADER = ("Upgrade bootloader first\nYour Pendulo has an old bootloader, please upgrade it first, then go "
                  "back here to update the firmware.\nBootloader Upgrade Instructions: "
                  "https://www.varnel.example/pages/upgrade-the-pendulo-bootloader\n")
MULTIPLE = "Multiple devices connected\nMultiple Varnel devices are connected, please connect one device only.\n"
COMMUNICATION = ("Failed to communicate with device\nA Varnel device was detected with errors:\nFailed to "
                 "communicate with the device via USB-MIDI\n\nPlease try restarting this application.\n\nSee also the "
                 "Tocca manual for more troubleshooting information.\n")
LIST_FAILURE = "Failed to download firmware list\nThe list of available firmwares for your device could not be " \
               "retrieved:\n\n"
UNINTERRUPTIBLE = "The firmware update cannot be interrupted safely; please wait until it ends."
ONLINE_STATUS = ["Connecting to download service...", "Downloading firmware 4.3...", "Verifying firmware 4.3...",
                 "Updating device firmware to 4.3...", "Waiting for device to restart..."]


def up_to_date(name, current):
    return (f"Up to date\nYour {name} already has the latest firmware.\n\nCurrent firmware version: FW {current}\n"
            f"See Changelog: {CHANGELOG}\n")


def new_firmware(name, current, target):
    return (f"New firmware available\nThe current firmware of your {name} is FW {current}\n\n"
            f"New firmware available: FW {target}\n")


def older_firmware(name, current, target):
    return (f"Older firmware available\nYour {name} is currently on FW {current}. The latest public FW is {target}."
            f"\n\nDo you want to downgrade your device to FW {target}?\n\nIMPORTANT: downgrading might mess up the "
            f"device settings!\n")


def offline_confirmation(name, current, target, warning=False):
    text = (f"Loading offline firmware\nYour {name} is currently on FW {current}. This file is FW {target}.\n\n"
            f"Are you sure you want to load this firmware?\n")
    if warning:
        text += "\nIMPORTANT: downgrading might mess up the device settings!\n"
    return text


def succeeded(name, target):
    return f"Firmware update successful\nYour {name} has been successfully updated to FW {target}.\n"


def failed(name, target, error):
    return (f"Firmware update failed\nThe update of your {name} to FW {target} failed, please try again or contact "
            f"support.\n\nError: {error}\n")


class Result:
    def __init__(self, code, out, err):
        self.code, self.out, self.err = code, out, err

    def json(self):
        return json.loads(self.out)


class Driver:
    def __init__(self, options):
        self.tool = options.tool
        self.plain_tool = options.tool_without_simulation
        # The Windows build runs under a launcher (Wine).
        self.launcher = [options.launcher] if options.launcher else []
        self.simulation = not options.without_simulation
        self.fwtool = options.fwtool
        self.fwserver = options.fwserver
        self.work = Path(options.work)
        self.failures = []

    # -- running ----------------------------------------------------------
    def run(self, *args, tool=None, timeout=60):
        process = subprocess.run([*self.launcher, tool or self.tool, *args], stdin=subprocess.DEVNULL,
                                 capture_output=True,
                                 text=True, timeout=timeout, check=False)
        self.expect_no_sanitizer_report(args, process.stderr)
        if "--simulate" in args:
            # The simulated MIDI backend stands in for the system's: nothing
            # may reach ALSA (which complains on machines without sound).
            self.expect("ALSA" not in process.stderr, f"{' '.join(args)}: the system's MIDI was used")
        return Result(process.returncode, process.stdout, process.stderr)

    def expect_no_sanitizer_report(self, args, errors):
        # A sanitizer's report may end in exit code 1, which a refusal has too.
        for marker in SANITIZER_MARKERS:
            self.expect(marker not in errors, f"{' '.join(args)}: sanitizer report\n{errors}")

    def run_on_terminal(self, args, answer=None, timeout=60, interrupt=False):
        """Runs with stdin and stdout on a pseudo-terminal; answers the first
        question with `answer`. With `interrupt`, sends Ctrl+C's SIGINT once
        the progress bar is drawn, and once the tool has said it must not be
        interrupted, a second SIGINT, a SIGTERM and the SIGHUP of a closed
        terminal. Returns (exit code, everything shown)."""
        master, slave = pty.openpty()
        # Standard error goes to a file, so it can never fill a pipe nobody
        # reads while the terminal is being served.
        errors = tempfile.TemporaryFile()
        # With `interrupt`, the tool's answer to it is awaited on the terminal,
        # where a user sees standard error too.
        process = subprocess.Popen([self.tool, *args], stdin=slave, stdout=slave,
                                   stderr=slave if interrupt else errors, close_fds=True)
        os.close(slave)
        shown = b""
        answered = False
        interrupts = [[signal.SIGINT], [signal.SIGINT, signal.SIGTERM, signal.SIGHUP]] if interrupt else []
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            ready, _, _ = select.select([master], [], [], 0.2)
            if ready:
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal closed with the process
                    break
                if not chunk:
                    break
                shown += chunk
            if answer is not None and not answered and b"[y/N] " in shown:
                os.write(master, answer.encode() + b"\n")
                answered = True
            if interrupts and (UNINTERRUPTIBLE.encode() if len(interrupts) == 1 else b"\r[") in shown:
                for number in interrupts.pop(0):
                    process.send_signal(number)
            if process.poll() is not None and not ready:
                break
        os.close(master)
        process.wait(timeout=10)
        errors.seek(0)
        self.expect_no_sanitizer_report(args, errors.read().decode(errors="replace"))
        errors.close()
        return process.returncode, shown.decode(errors="replace")

    # -- checking ---------------------------------------------------------
    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
        return condition

    def expect_result(self, label, result, code, shown=(), errors=()):
        self.expect(result.code == code, f"{label}: exit {result.code}, expected {code}\n{result.out}{result.err}")
        for text in shown:
            self.expect(text in result.out, f"{label}: output lacks {text!r}\n--- got:\n{result.out}{result.err}")
        for text in errors:
            self.expect(text in result.err, f"{label}: stderr lacks {text!r}\n--- got:\n{result.err}")

    def expect_json(self, label, result, code):
        try:
            facts = result.json()
        except ValueError as error:
            self.expect(False, f"{label}: output is not one JSON object ({error}):\n{result.out}")
            return {}
        self.expect(result.code == code and facts.get("exitCode") == code,
                    f"{label}: exit {result.code} / {facts.get('exitCode')}, expected {code}")
        self.expect(result.out.count("\n") == 1, f"{label}: more than one line on stdout")
        return facts

    # -- fixtures ---------------------------------------------------------
    def pack(self, folder, model, version, pages, seed=0):
        folder.mkdir(parents=True, exist_ok=True)
        raw = folder / f"raw-{model}-{version}.bin"
        raw.write_bytes(bytes(((i * 7 + seed) & 0xFF) for i in range(pages * 1024)))
        result = subprocess.run([self.fwtool, "pack", "--model", model, "--version", version, "--raw", str(raw),
                                 "--first-page", "4", "--out-dir", str(folder)], capture_output=True, text=True,
                                check=True)
        raw.unlink()
        return Path(result.stdout.strip())

    def closed_port(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            return probe.getsockname()[1]

    # -- groups -----------------------------------------------------------
    def check_detection(self):
        cases = [
            ("no device", ["--simulate", "none", "check"], EXIT_FAILURE, [NO_DEVICE]),
            ("old bootloader", ["--simulate", "pendulo@3.1:legacy", "check"], EXIT_FAILURE, [OLD_BOOTLOADER]),
            ("two devices", ["--simulate", "tocca2@3.1,pendulo@2.0", "check"], EXIT_FAILURE, [MULTIPLE]),
            ("device that never answers", ["--simulate", "tocca2@4.2:silent", "detect"], EXIT_FAILURE,
             ["trying once more with fresh connections", "Communication error: yes", COMMUNICATION]),
            ("detect over USB-MIDI", ["--simulate", "tocca2@4.2", "detect"], EXIT_SUCCESS,
             ["Device:              Tocca II\nFirmware:            FW 4.2\nReached by:          USB-MIDI\n"]),
            ("detect in the bootloader", ["--simulate", "pendulo@4.2:bootloader", "detect"], EXIT_SUCCESS,
             ["Device:              Pendulo\n", "Reached by:          bootloader\nIn bootloader:       yes\n"]),
            ("detect over the vendor interface", ["--simulate", "tocca2@4.2:vendor", "detect"], EXIT_SUCCESS,
             ["Reached by:          vendor USB interface\n"]),
        ]
        for label, args, code, shown in cases:
            self.expect_result(label, self.run(*args), code, shown)

        facts = self.expect_json("detect --json", self.run("--json", "--simulate", "pendulo@3.1:legacy", "detect"),
                                 EXIT_FAILURE)
        device = facts.get("device", {})
        self.expect(device.get("model") == "pendulo" and device.get("firmwareVersion") == "3.1"
                    and device.get("hasOldBootloader") is True and device.get("connection") == "usbMidi",
                    f"detect --json facts: {device}")
        self.expect([d["kind"] for d in facts.get("dialogs", [])] == ["oldBootloader"], f"detect --json: {facts}")

    def check_offers(self):
        no_tocca = self.work / "repo-pendulo-only"
        self.pack(no_tocca, "pendulo", "4.3", 2)
        port = self.closed_port()
        cases = [
            ("up to date", ["--simulate", "tocca2@4.3", "check"], EXIT_SUCCESS, [up_to_date("Tocca II", "4.3")]),
            ("newer listed", ["--simulate", "tocca2@4.2", "check"], EXIT_SUCCESS,
             [new_firmware("Tocca II", "4.2", "4.3"), "To install FW 4.3, run: varnel-fwupdate update"]),
            ("beta older than the release", ["--simulate", "pendulo@4.3-beta", "check"], EXIT_SUCCESS,
             [new_firmware("Pendulo", "4.3-beta", "4.3")]),
            ("beta newer than the list", ["--simulate", "tocca2@4.4-beta", "check"], EXIT_SUCCESS,
             [older_firmware("Tocca II", "4.4-beta", "4.3")]),
            ("no firmware listed", ["--simulate", "tocca2@4.2", "--repo", str(no_tocca), "check"], EXIT_FAILURE,
             [LIST_FAILURE + "There seems to be no firmware available for your device Tocca II - please contact "
              "support\n", "varnel-fwupdate install <file>"]),
            ("server unreachable", ["--simulate", "tocca2@4.2", "--server", f"http://127.0.0.1:{port}", "check"],
             EXIT_FAILURE, [LIST_FAILURE + f"Unable to download list from http://127.0.0.1:{port}/?deviceid=16 - "
                            "please check your internet connection\n",
                            f"http://127.0.0.1:{port}/?deviceid=16&downloadlatest=1"]),
            ("device without firmware", ["--simulate", "pendulo@none", "check"], EXIT_SUCCESS,
             ["Your Pendulo reports no valid firmware; 'varnel-fwupdate update' installs FW 4.3."]),
            ("list", ["--simulate", "tocca2@4.2", "list"], EXIT_SUCCESS,
             ["Firmware versions offered for your Tocca II:\n4.3\n4.2\n4.0\n"]),
            ("nothing to update", ["--simulate", "tocca2@4.3", "--yes", "update"], EXIT_SUCCESS,
             [up_to_date("Tocca II", "4.3"), "Nothing to do."]),
        ]
        for label, args, code, shown in cases:
            result = self.run(*args)
            self.expect_result(label, result, code, shown)
            self.expect("Waiting for device" not in result.out, f"{label}: a run started")

        result = self.run("--simulate", "tocca2@4.2", "--yes", "update", "--to", "4.4-beta")
        self.expect_result("version not listed", result, EXIT_FAILURE,
                           errors=["This firmware version is invalid, please select a valid version (offered for "
                                   "your Tocca II: 4.3, 4.2, 4.0)"])
        self.expect("Connecting to download service" not in result.out, "version not listed: a run started")

        facts = self.expect_json("check --json downgrade", self.run("--json", "--simulate", "tocca2@4.4-beta", "check"),
                                 EXIT_SUCCESS)
        dialog = (facts.get("dialogs") or [{}])[0]
        self.expect(facts.get("offer") == "olderFirmware" and facts.get("versions") == ["4.3", "4.2", "4.0"]
                    and dialog.get("buttons") == ["DOWNGRADE to FW 4.3", "See Changelog", "Close"]
                    and dialog.get("title") == "Older firmware available"
                    and dialog.get("links", {}).get("See Changelog") == CHANGELOG,
                    f"check --json downgrade: {facts}")

    def check_online_updates(self):
        result = self.run("--simulate", "tocca2@4.2", "--yes", "update")
        self.expect_result("online update", result, EXIT_SUCCESS,
                           [new_firmware("Tocca II", "4.2", "4.3"), "Upgrade: yes (--yes)\n"
                            + "\n".join(ONLINE_STATUS) + "\n" + succeeded("Tocca II", "4.3")])
        self.expect("\r" not in result.out and "%" not in result.out, "online update: a progress bar without terminal")

        result = self.run("--simulate", "tocca2@4.4-beta", "--yes", "update", "--to", "4.0")
        self.expect_result("downgrade to a chosen version", result, EXIT_SUCCESS,
                           ["Your Tocca II is currently on FW 4.4-beta. You chose FW 4.0.\n\nDo you want to downgrade "
                            "your device to FW 4.0?\n\nIMPORTANT: downgrading might mess up the device settings!\n",
                            "DOWNGRADE to FW 4.0: yes (--yes)", succeeded("Tocca II", "4.0")])

        # A fault named by the number of the bootloader request it hits: the
        # 12th request is one of the first page's transfers.
        self.expect_result("unplugged at bootloader request 12",
                           self.run("--simulate", "tocca2@4.2:unplug@#12", "--yes", "update"), EXIT_FAILURE,
                           ["The device disconnected during communication, please check your USB connection"])

        self.expect_result("device without firmware", self.run("--simulate", "pendulo@none", "--yes", "update"),
                           EXIT_SUCCESS, ["Your Pendulo reports no valid firmware.\n", succeeded("Pendulo", "4.3")])
        self.expect_result("device in its bootloader",
                           self.run("--simulate", "tocca2@4.2:bootloader", "--yes", "update"), EXIT_SUCCESS,
                           [succeeded("Tocca II", "4.3")])

        # A whole image (pages 4 to 127) from a repository packed by varnel-fwtool.
        repository = self.work / "repo-full"
        self.pack(repository, "tocca2", "4.2", 20, seed=1)
        self.pack(repository, "tocca2", "4.3", 124, seed=2)
        result = self.run("--simulate", "tocca2@4.2", "--repo", str(repository), "--yes", "update")
        self.expect_result("124-page update", result, EXIT_SUCCESS,
                           ["\n".join(ONLINE_STATUS) + "\n" + succeeded("Tocca II", "4.3")])

        # A separate reference server reached through --server (given without
        # its final "/").
        server = subprocess.Popen([self.fwserver, "--repo", str(repository), "--port", "0"], stdout=subprocess.PIPE,
                                  text=True)
        try:
            line = server.stdout.readline().strip()
            base = line.removeprefix("listening on ").rstrip("/")
            result = self.run("--simulate", "tocca2@4.2", "--server", base, "--yes", "update")
            self.expect_result("update from a separate server", result, EXIT_SUCCESS,
                               [succeeded("Tocca II", "4.3")])
        finally:
            server.terminate()
            server.wait(timeout=10)

    def offline_files(self):
        folder = self.work / "offline"
        files = {"tocca2": self.pack(folder, "tocca2", "3.2", 30), "pendulo": self.pack(folder, "pendulo", "3.2", 3)}
        corrupt_source = self.pack(folder / "corrupt", "tocca2", "3.2", 30, seed=5)
        data = bytearray(corrupt_source.read_bytes())
        data[2000] ^= 0xFF
        corrupt_source.write_bytes(bytes(data))
        files["corrupt"] = corrupt_source
        upper = folder / "upper" / files["tocca2"].name.replace(".fw", ".FW")
        upper.parent.mkdir(exist_ok=True)
        upper.write_bytes(files["tocca2"].read_bytes())
        files["upper"] = upper
        dotted_folder = folder / "releases.fw" / "tocca2-3.2"
        dotted_folder.parent.mkdir(exist_ok=True)
        dotted_folder.write_bytes(files["tocca2"].read_bytes())
        files["dotted folder"] = dotted_folder
        badly_named = folder / "firmware.fw"
        badly_named.write_bytes(files["tocca2"].read_bytes())
        files["badly named"] = badly_named
        named_folder = folder / "folders" / files["tocca2"].name
        named_folder.mkdir(parents=True, exist_ok=True)
        files["folder"] = named_folder
        return files

    def check_offline(self):
        files = self.offline_files()
        tocca = str(files["tocca2"])
        invalid_content = (f"The firmware file '{files['corrupt'].name}' seems to be invalid, please try again and "
                           "contact support")
        cases = [
            ("offline upgrade", ["tocca2@3.1", "--yes", "install", tocca], EXIT_SUCCESS,
             [offline_confirmation("Tocca II", "3.1", "3.2"), "Upgrade to FW 3.2: yes (--yes)\n",
              f"Loading firmware file {files['tocca2'].name}...\nVerifying firmware 3.2...\n"
              "Updating device firmware to 3.2...\nWaiting for device to restart...\n", succeeded("Tocca II", "3.2")]),
            ("offline downgrade", ["tocca2@3.3", "--yes", "install", tocca], EXIT_SUCCESS,
             [offline_confirmation("Tocca II", "3.3", "3.2", warning=True), "DOWNGRADE to FW 3.2: yes (--yes)\n",
              succeeded("Tocca II", "3.2")]),
            ("offline reload", ["tocca2@3.2", "--yes", "install", tocca], EXIT_SUCCESS,
             [offline_confirmation("Tocca II", "3.2", "3.2"), "Reload the FW 3.2: yes (--yes)\n"]),
            ("file for the other model", ["tocca2@3.1", "--yes", "install", str(files["pendulo"])], EXIT_FAILURE,
             ["Wrong device\nThe selected firmware file is for a different device (Pendulo) than the connected one "
              "(Tocca II). Please select a valid firmware file.\n"]),
            # A damaged file is refused before the confirmation; only a device
            # without firmware, which asks for none, leaves the check to the run.
            ("corrupt file", ["tocca2@3.1", "--yes", "install", str(files["corrupt"])], EXIT_FAILURE,
             ["Invalid file\nThe selected file is not a valid firmware file (.fw). Please select a valid firmware "
              "file.\n"]),
            ("corrupt file on a device without firmware", ["tocca2@none", "--yes", "install", str(files["corrupt"])],
             EXIT_FAILURE, [f"Install {files['corrupt'].name} on your Tocca II: yes (--yes)\n",
                            f"Loading firmware file {files['corrupt'].name}...\n"
                            + failed("Tocca II", "3.2", invalid_content)]),
            ("upper-case extension", ["tocca2@3.1", "--yes", "install", str(files["upper"])], EXIT_FAILURE,
             ["Invalid file\nThe selected file is not a valid firmware file (.fw). Please select a valid firmware "
              "file.\n"]),
            ("a dot only in a folder name", ["tocca2@3.1", "--yes", "install", str(files["dotted folder"])],
             EXIT_FAILURE, ["Invalid file\n"]),
            ("missing file", ["tocca2@3.1", "--yes", "install", str(files["tocca2"].with_name("tocca2-3.2-0.fw"))],
             EXIT_FAILURE, ["File not found / failed to read\nThe selected firmware file could not be found / failed "
                            "to be read. Please select a valid firmware file.\n"]),
            ("a folder named like a file", ["tocca2@3.1", "--yes", "install", str(files["folder"])], EXIT_FAILURE,
             ["File not found / failed to read\n", f"'{files['folder'].name}' is a folder, not a file.\n"]),
            ("invalid name", ["tocca2@3.1", "--yes", "install", str(files["badly named"])], EXIT_FAILURE,
             ["Invalid file name\nThe selected firmware file has an invalid file name. Please select a valid firmware "
              "file.\n\nThe file name must be in the format <device>-<version>-<hash>.fw\n"]),
            ("device without firmware", ["pendulo@none", "--yes", "install", str(files["pendulo"])], EXIT_SUCCESS,
             [f"Install {files['pendulo'].name} on your Pendulo: yes (--yes)\n", succeeded("Pendulo", "3.2")]),
        ]
        for label, args, code, shown in cases:
            result = self.run("--simulate", *args)
            self.expect_result(label, result, code, shown)
            if code == EXIT_FAILURE and "without firmware" not in label:
                self.expect("Loading firmware file" not in result.out, f"{label}: a run started")

        # Without --yes and without a terminal nothing happens, and the
        # confirmation's first button is still stated.
        result = self.run("--simulate", "tocca2@3.3", "install", tocca)
        self.expect_result("offline without --yes", result, EXIT_USAGE, [offline_confirmation(
            "Tocca II", "3.3", "3.2", warning=True)], ["'DOWNGRADE to FW 3.2' was not confirmed", "add --yes"])
        self.expect("Loading firmware file" not in result.out, "offline without --yes: a run started")

    def check_json(self):
        tocca = self.pack(self.work / "json", "tocca2", "3.2", 30)

        facts = self.expect_json("update --json", self.run("--json", "--yes", "--simulate", "tocca2@4.2", "update"),
                                 EXIT_SUCCESS)
        self.expect(facts.get("statusLines") == ONLINE_STATUS and facts.get("succeeded") is True
                    and facts.get("error") == "" and facts.get("targetVersion") == "4.3"
                    and [d["kind"] for d in facts.get("dialogs", [])] == ["newFirmware", "updateSucceeded"],
                    f"update --json: {facts}")

        facts = self.expect_json("update --json without --yes", self.run("--json", "--simulate", "tocca2@4.2",
                                                                         "update"), EXIT_USAGE)
        self.expect(facts.get("statusLines") == [] and "succeeded" not in facts
                    and "--json never asks" in facts.get("usageError", "") and facts.get("confirmation") == "Upgrade",
                    f"update --json without --yes: {facts}")

        facts = self.expect_json("install --json corrupt-free", self.run("--json", "--simulate", "tocca2@3.2", "install",
                                                                         str(tocca)), EXIT_USAGE)
        dialog = (facts.get("dialogs") or [{}])[0]
        self.expect(dialog.get("kind") == "offlineConfirmation"
                    and dialog.get("buttons") == ["Reload the FW 3.2", "See Changelog", "Close"],
                    f"install --json: {facts}")

        facts = self.expect_json("list failure --json", self.run("--json", "--simulate", "tocca2@4.2", "--server",
                                                                 f"http://127.0.0.1:{self.closed_port()}/", "list"),
                                 EXIT_FAILURE)
        self.expect([d["kind"] for d in facts.get("dialogs", [])] == ["listFailure"]
                    and facts.get("offlineDownloadUrl", "").endswith("?deviceid=16&downloadlatest=1"),
                    f"list failure --json: {facts}")

        # The product path (no --simulate): whatever is attached, the answer
        # is one JSON object on stdout.
        facts = self.expect_json("detect --json on this system", self.run("--json", "detect"),
                                 EXIT_SUCCESS if self.run("detect").code == 0 else EXIT_FAILURE)
        self.expect("device" in facts, f"detect --json on this system: {facts}")

    def check_terminal(self):
        code, shown = self.run_on_terminal(["--simulate", "tocca2@4.2", "update"], answer="y")
        self.expect(code == EXIT_SUCCESS, f"terminal update: exit {code}\n{shown}")
        self.expect("Upgrade? [y/N] " in shown, f"terminal update: no question\n{shown}")
        self.expect("\r[" in shown and "] 100%" in shown, f"terminal update: no progress bar\n{shown}")
        self.expect("Firmware update successful" in shown, f"terminal update: no result\n{shown}")

        # A late answer from the bootloader keeps the update going for seconds
        # after the progress bar appears, well past the signals.
        code, shown = self.run_on_terminal(["--simulate", "tocca2@4.2:late@0x37", "update", "--yes"], interrupt=True)
        self.expect(code == EXIT_SUCCESS and shown.count(UNINTERRUPTIBLE) == 1 and "Firmware update successful" in shown,
                    f"terminal update interrupted twice, terminated and hung up: exit {code}\n{shown}")

        code, shown = self.run_on_terminal(["--simulate", "tocca2@4.4-beta", "update"], answer="n")
        self.expect(code == EXIT_FAILURE and "DOWNGRADE to FW 4.3? [y/N] " in shown and "Nothing was changed." in shown
                    and "Connecting to download service" not in shown, f"terminal decline: exit {code}\n{shown}")

        code, shown = self.run_on_terminal(["--json", "--simulate", "tocca2@4.2", "update"])
        self.expect(code == EXIT_USAGE and "[y/N]" not in shown and "\r[" not in shown,
                    f"terminal --json: exit {code}\n{shown}")

        code, shown = self.run_on_terminal(["--json", "--yes", "--simulate", "tocca2@4.2", "update"])
        self.expect(code == EXIT_SUCCESS and "\r[" not in shown, f"terminal --json --yes: exit {code}\n{shown}")

    def check_system(self):
        # The product path (no --simulate) on whatever this machine has. On a
        # machine without sound hardware ALSA has no sequencer: it may say so
        # once, not on every look at the MIDI device lists.
        for args in (["detect"], ["--json", "detect"], ["check"]):
            result = self.run(*args)
            self.expect(result.code in (EXIT_SUCCESS, EXIT_FAILURE), f"{' '.join(args)}: exit {result.code}")
            alsa_lines = [line for line in result.err.splitlines() if line.startswith("ALSA lib")]
            self.expect(len(alsa_lines) <= 1, f"{' '.join(args)}: {len(alsa_lines)} lines from ALSA\n{result.err}")

    def check_absent(self):
        # A machine with no instrument connected: the product path says so,
        # and on a pipe an update neither asks nor draws a bar.
        for label, args in (("detect", ["detect"]), ("check", ["check"]), ("update on a pipe", ["update"])):
            result = self.run(*args)
            self.expect_result(f"{label} without an instrument", result, EXIT_FAILURE, [NO_DEVICE])
            self.expect("[y/N]" not in result.out and "\r[" not in result.out,
                        f"{label} without an instrument asked or drew a bar on a pipe:\n{result.out}")
        facts = self.expect_json("--json detect without an instrument", self.run("--json", "detect"), EXIT_FAILURE)
        kinds = [dialog.get("kind") for dialog in facts.get("dialogs", [])]
        self.expect(facts.get("device", {}).get("connection") == "none" and kinds == ["noDevice"],
                    f"--json detect without an instrument: {facts}")

    def check_usage(self):
        repository = self.work / "repo-usage"
        repository.mkdir(parents=True, exist_ok=True)
        cases = [
            ("no command", [], "A subcommand is required"),
            ("unknown option", ["--frob", "check"], "--frob"),
            ("server scheme", ["--server", "ftp://example.org/", "check"], "not an absolute http:// or https://"),
            ("server without host", ["--server", "http:///x", "check"], "has no valid host name"),
            ("server with query", ["--server", "http://example.org/?a=1", "check"], "must not carry a query"),
            ("server with spaces", ["--server", "http://exa mple.org/", "check"], "contains spaces"),
            ("simulate syntax", ["--simulate", "tocca2", "check"], "is not MODEL@VERSION"),
            ("simulate model", ["--simulate", "tocca3@4.2", "check"], "names no model"),
            ("simulate version", ["--simulate", "tocca2@4.2.1", "check"], "has no valid firmware version"),
            ("simulate flag", ["--simulate", "tocca2@4.2:loud", "check"], "unknown flag 'loud'"),
            ("legacy Tocca", ["--simulate", "tocca2@4.2:legacy", "check"], "only a Pendulo"),
            ("fault kind", ["--simulate", "tocca2@4.2:sluggish@identify", "check"], "unknown flag 'sluggish@identify'"),
            ("USB fault on a SysEx request", ["--simulate", "tocca2@4.2:stall@identify", "check"],
             "hits only a bootloader request"),
            ("fault request", ["--simulate", "tocca2@4.2:noanswer@0x3", "check"], "whose request is none of"),
            ("fault request number", ["--simulate", "tocca2@4.2:noanswer@#0", "check"], "whose request is none of"),
            ("five devices", ["--simulate", ",".join(["tocca2@4.2"] * 5), "check"], "at most 4"),
            ("repo without simulate", ["--repo", str(repository), "check"], "--repo is only used with --simulate"),
            ("repo missing", ["--simulate", "tocca2@4.2", "--repo", str(self.work / "nowhere"), "check"],
             "is not a folder"),
            ("repo and server", ["--simulate", "tocca2@4.2", "--repo", str(repository), "--server",
                                 "http://127.0.0.1:1/", "check"], "exclude each other"),
            ("bad --to", ["update", "--to", "latest"], "is not a firmware version"),
            ("install without file", ["install"], "file is required"),
        ]
        for label, args, message in cases:
            if not self.simulation and "--simulate" in args:
                message = NO_SIMULATION
            result = self.run(*args)
            self.expect_result(label, result, EXIT_USAGE, errors=[message])
            self.expect("Device" not in result.out, f"{label}: the command ran")

        # An empty value (an unset variable in a script) is not an option left
        # out: it never reaches the real instruments or the built-in server.
        for label, args in (("empty --simulate", ["--simulate", "", "update", "--yes"]),
                            ("empty --server", ["--server", "", "check"]),
                            ("empty --repo", ["--simulate", "tocca2@4.2", "--repo", "", "check"]),
                            ("empty --to", ["update", "--to", "", "--yes"]),
                            ("empty file", ["install", "", "--yes"])):
            result = self.run(*args)
            self.expect_result(label, result, EXIT_USAGE, errors=["an empty value is not accepted"])
            self.expect("Device" not in result.out, f"{label}: the command ran")

        facts = self.expect_json("usage --json", self.run("--json", "--server", "gopher://x", "check"), EXIT_USAGE)
        self.expect("--server" in facts.get("usageError", ""), f"usage --json: {facts}")

        help_text = self.run("--help")
        self.expect_result("help", help_text, EXIT_SUCCESS, ["Exit status:", "  2  usage error", "legacy"])

        if self.plain_tool:
            result = self.run("--simulate", "tocca2@4.2", "check", tool=self.plain_tool)
            self.expect_result("build without simulation", result, EXIT_USAGE, errors=[NO_SIMULATION])
            result = self.run("--server", "http://127.0.0.1:1", "--json", "detect", tool=self.plain_tool)
            self.expect(result.code in (EXIT_SUCCESS, EXIT_FAILURE) and "device" in result.json(),
                        f"build without simulation, detect: {result.out}{result.err}")


GROUPS = {
    "absent": Driver.check_absent,
    "detection": Driver.check_detection,
    "offers": Driver.check_offers,
    "online": Driver.check_online_updates,
    "offline": Driver.check_offline,
    "json": Driver.check_json,
    "terminal": Driver.check_terminal,
    "system": Driver.check_system,
    "usage": Driver.check_usage,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--launcher", help="runs --tool (Wine for the Windows build)")
    parser.add_argument("--tool-without-simulation", help="the same tool built without its --simulate mode")
    parser.add_argument("--without-simulation", action="store_true", help="--tool itself lacks the --simulate mode")
    parser.add_argument("--fwtool", required=True)
    parser.add_argument("--fwserver", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--group", choices=sorted(GROUPS), action="append")
    options = parser.parse_args()

    work = Path(options.work)
    if work.exists():
        for path in sorted(work.rglob("*"), reverse=True):
            path.rmdir() if path.is_dir() else path.unlink()
    work.mkdir(parents=True, exist_ok=True)

    driver = Driver(options)
    # "absent" holds only on a machine without an instrument: it runs when named.
    for name in options.group or sorted(set(GROUPS) - {"absent"}):
        started = time.monotonic()
        GROUPS[name](driver)
        print(f"{name}: {time.monotonic() - started:.1f} s")
    for failure in driver.failures:
        print("FAIL:", failure, file=sys.stderr)
    print(f"{len(driver.failures)} failure(s)")
    return 1 if driver.failures else 0


if __name__ == "__main__":
    sys.exit(main())
