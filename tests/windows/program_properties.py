#!/usr/bin/env python3
"""What the Windows programs carry, read from the files as Windows reads them,
since no run under Wine shows what a missing part costs on Windows.

  program_properties.py --version 1.7.0 --system-folder DIR \
      --gui PROGRAM.exe --console PROGRAM.exe ...

Every program: the subsystem of its kind (a window, or the console), imports
from system DLLs only (each one found in DIR, a Windows system folder), a
version resource with the project's version, and a manifest with a UTF-8
active code page (so that its arguments and paths arrive whole in any
script), the supported OS list, DPI awareness and asInvoker. The GUI
programs also: an icon, and Common Controls 6 in the manifest, without which
Windows has no task dialog and message boxes show Windows' own button labels.
"""
import argparse
import struct
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from failure_report import report_failures  # noqa: E402

RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 14, 16, 24
SUBSYSTEM_GUI, SUBSYSTEM_CONSOLE = 2, 3


class WindowsProgram:
    """The parts of a PE file these checks read."""

    def __init__(self, path):
        with open(path, "rb") as program:
            self.data = program.read()
        if self.data[:2] != b"MZ":
            raise ValueError("not a Windows program")
        header = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[header:header + 4] != b"PE\0\0":
            raise ValueError("no PE header")
        section_count, = struct.unpack_from("<H", self.data, header + 6)
        optional_size, = struct.unpack_from("<H", self.data, header + 20)
        optional = header + 24
        magic, = struct.unpack_from("<H", self.data, optional)
        self.subsystem, = struct.unpack_from("<H", self.data, optional + 68)
        self.directories = optional + (112 if magic == 0x20B else 96)
        self.sections = []
        for index in range(section_count):
            entry = optional + optional_size + 40 * index
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", self.data, entry + 8)
            self.sections.append((virtual_address, virtual_size, raw_offset, raw_size))

    def offset(self, rva):
        for virtual_address, virtual_size, raw_offset, raw_size in self.sections:
            if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
                return raw_offset + rva - virtual_address
        raise ValueError(f"address 0x{rva:x} is in no section")

    def directory(self, index):
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def imported_dlls(self):
        rva, size = self.directory(1)
        names = []
        if size == 0:
            return names
        descriptor = self.offset(rva)
        while True:
            name_rva, = struct.unpack_from("<I", self.data, descriptor + 12)
            if name_rva == 0:
                return names
            start = self.offset(name_rva)
            names.append(self.data[start:self.data.index(b"\0", start)].decode("ascii"))
            descriptor += 20

    def resources(self, type_id):
        """The data of every resource of the type, in every name and language."""
        rva, size = self.directory(2)
        if size == 0:
            return []
        base = self.offset(rva)

        def entries(offset):
            named, numbered = struct.unpack_from("<HH", self.data, base + offset + 12)
            for index in range(named + numbered):
                yield struct.unpack_from("<II", self.data, base + offset + 16 + 8 * index)

        found = []
        for found_type, type_target in entries(0):
            if found_type != type_id or not type_target & 0x80000000:
                continue
            for _, name_target in entries(type_target & 0x7FFFFFFF):
                if not name_target & 0x80000000:
                    continue
                for _, language_target in entries(name_target & 0x7FFFFFFF):
                    data_rva, data_size = struct.unpack_from("<II", self.data, base + language_target)
                    start = self.offset(data_rva)
                    found.append(self.data[start:start + data_size])
        return found


def manifest_problems(program, gui):
    manifests = program.resources(RT_MANIFEST)
    if not manifests:
        return ["no manifest"]
    try:
        root = ET.fromstring(manifests[0])
    except ET.ParseError as error:
        return [f"the manifest is no well-formed XML: {error}"]

    def texts(tag):
        return [element.text for element in root.iter() if element.tag.endswith("}" + tag)]

    def attributes(tag, name):
        return [element.get(name) for element in root.iter() if element.tag.endswith("}" + tag)]

    wanted = {
        "a UTF-8 active code page": "UTF-8" in texts("activeCodePage"),
        "Windows 10 and 11 among the supported systems":
            "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in attributes("supportedOS", "Id"),
        "per-monitor DPI awareness": any("PerMonitorV2" in (text or "") for text in texts("dpiAwareness")),
        "the asInvoker execution level": "asInvoker" in attributes("requestedExecutionLevel", "level"),
    }
    common_controls = "Microsoft.Windows.Common-Controls" in attributes("assemblyIdentity", "name")
    if gui:
        wanted["Common Controls 6"] = common_controls
    return [f"no {what}" for what, present in wanted.items() if not present]


def property_problems(program, gui, version, system_folder):
    problems = []
    expected_subsystem = SUBSYSTEM_GUI if gui else SUBSYSTEM_CONSOLE
    if program.subsystem != expected_subsystem:
        problems.append(f"subsystem {program.subsystem}, expected {expected_subsystem}")
    system_dlls = {path.name.lower() for path in system_folder.iterdir()}
    foreign = [name for name in program.imported_dlls() if name.lower() not in system_dlls]
    if foreign:
        problems.append(f"imports DLLs that Windows does not have: {foreign}")
    versions = program.resources(RT_VERSION)
    if not versions:
        problems.append("no version resource")
    elif not all(key.encode("utf-16-le") in versions[0] for key in ("FileVersion", "ProductVersion", version)):
        problems.append(f"the version resource names no FileVersion and ProductVersion {version}")
    if gui and not program.resources(RT_GROUP_ICON):
        problems.append("no icon")
    return problems


def problems_of(path, gui, version, system_folder):
    try:
        program = WindowsProgram(path)
        return property_problems(program, gui, version, system_folder) + manifest_problems(program, gui)
    except (ValueError, struct.error) as error:
        return [f"unreadable: {error}"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--version", required=True)
    parser.add_argument("--system-folder", required=True, type=Path)
    parser.add_argument("--gui", action="append", default=[])
    parser.add_argument("--console", action="append", default=[])
    arguments = parser.parse_args()
    failures = []
    for path, gui in [(p, True) for p in arguments.gui] + [(p, False) for p in arguments.console]:
        failures += [f"{path}: {problem}" for problem in
                     problems_of(path, gui, arguments.version, arguments.system_folder)]
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
