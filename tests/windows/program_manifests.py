#!/usr/bin/env python3
"""The manifests the Windows programs carry, read from their resources as
Windows reads them (resource type 24, id 1), since no run under Wine shows
what a missing manifest costs on Windows.

  program_manifests.py --gui PROGRAM.exe --console PROGRAM.exe ...

Every program: a UTF-8 active code page (so that its arguments and paths
arrive whole in any script), the supported OS list, DPI awareness and
asInvoker. The GUI programs also: Common Controls 6, without which Windows
has no task dialog and message boxes show Windows' own button labels.
"""
import argparse
import struct
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from failure_report import report_failures  # noqa: E402

RT_MANIFEST = 24


def rva_to_offset(sections, rva):
    for virtual_address, virtual_size, raw_offset, raw_size in sections:
        if virtual_address <= rva < virtual_address + max(virtual_size, raw_size):
            return raw_offset + rva - virtual_address
    raise ValueError(f"address 0x{rva:x} is in no section")


def directory_entries(data, base, offset):
    named, numbered = struct.unpack_from("<HH", data, base + offset + 12)
    for index in range(named + numbered):
        name, target = struct.unpack_from("<II", data, base + offset + 16 + 8 * index)
        yield name, target


def manifest_of(path):
    """The text of the program's manifest; None when it has none."""
    with open(path, "rb") as program:
        data = program.read()
    if data[:2] != b"MZ":
        raise ValueError("not a Windows program")
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        raise ValueError("no PE header")
    section_count, optional_size = struct.unpack_from("<H", data, header + 6)[0], struct.unpack_from(
        "<H", data, header + 20)[0]
    optional = header + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (112 if magic == 0x20B else 96)
    resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
    if resource_size == 0:
        return None
    sections = []
    for index in range(section_count):
        entry = optional + optional_size + 40 * index
        virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from("<IIII", data, entry + 8)
        sections.append((virtual_address, virtual_size, raw_offset, raw_size))
    base = rva_to_offset(sections, resource_rva)

    for type_id, type_target in directory_entries(data, base, 0):
        if type_id != RT_MANIFEST or not type_target & 0x80000000:
            continue
        for name_id, name_target in directory_entries(data, base, type_target & 0x7FFFFFFF):
            if name_id != 1 or not name_target & 0x80000000:
                continue
            for _, language_target in directory_entries(data, base, name_target & 0x7FFFFFFF):
                data_rva, size = struct.unpack_from("<II", data, base + language_target)
                start = rva_to_offset(sections, data_rva)
                return data[start:start + size].decode("utf-8")
    return None


def problems_of(path, gui):
    try:
        text = manifest_of(path)
    except (ValueError, struct.error, UnicodeDecodeError) as error:
        return [f"unreadable: {error}"]
    if text is None:
        return ["no manifest"]
    try:
        root = ET.fromstring(text.encode("utf-8"))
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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--gui", action="append", default=[])
    parser.add_argument("--console", action="append", default=[])
    arguments = parser.parse_args()
    failures = []
    for path, gui in [(p, True) for p in arguments.gui] + [(p, False) for p in arguments.console]:
        failures += [f"{path}: {problem}" for problem in problems_of(path, gui)]
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
