#!/usr/bin/env python3
"""The Debian packages of this build tree, as dpkg and lintian see them: the
tool's package and the reference server's.

  build:   runs CPack in the build tree and checks each package's metadata
           (dpkg-deb -I/-f), contents (dpkg-deb -c) and maintainer scripts,
           and that lintian finds nothing to warn about.
  install: unpacks them into a scratch root (dpkg -x), runs the installed
           programs from there, checks that every library they load belongs
           to a package their package depends on, checks the installed
           desktop entry, AppStream metadata, udev rule and icons, and runs
           the maintainer scripts against a stand-in udevadm."""

import argparse
import gzip
import os
import re
import shutil
import stat
import struct
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from failure_report import report_failures  # noqa: E402

from desktop_entry_check import check_entry
from udev_rule_check import check_rule_file

APPLICATION = "VarnelFirmwareUpdate"
RULE = "usr/lib/udev/rules.d/70-varnel-firmware-update.rules"
DESKTOP_ENTRY = "usr/share/applications/varnel-firmware-update.desktop"
METAINFO = "usr/share/metainfo/example.varnel.FirmwareUpdate.metainfo.xml"
ICON_THEME = "usr/share/icons/hicolor"
ICON_NAME = "varnel-firmware-update"
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
MAN_FOLDER = "usr/share/man/man1"
SOURCE = "varnel-firmware-update"
# JUCE opens these with dlopen when the first window appears: no linker
# record names them, so the package must.
DLOPENED = ("libX11.so.6", "libXext.so.6", "libXcursor.so.1", "libXinerama.so.1", "libXrender.so.1",
            "libXrandr.so.2")
# JUCE finds its font folders in this file, without linking fontconfig.
FONT_CONFIGURATION = "/etc/fonts/fonts.conf"


@dataclass(frozen=True)
class Package:
    name: str
    programs: tuple
    section: str
    summary: str
    # Depends found by dpkg-shlibdeps from what the programs link ...
    linked_depends: tuple
    # ... and those the package names itself, for what is opened or read at run time.
    named_depends: tuple = ()
    desktop: bool = False

    def folders(self):
        """Where files of this package may go; a new kind of file extends this."""
        common = ("usr/bin/", f"{MAN_FOLDER}/", f"usr/share/doc/{self.name}/")
        desktop = ("usr/lib/udev/rules.d/", "usr/share/applications/", "usr/share/metainfo/", f"{ICON_THEME}/")
        return common + (desktop if self.desktop else ())


PACKAGES = (
    Package("varnel-firmware-update", (APPLICATION, "varnel-fwupdate", "varnel-fwtool"), "sound",
            "Firmware update tool for Varnel USB-MIDI instruments",
            ("libusb-1.0-0", "libcurl4", "libasound2", "libfreetype6", "libpng16-16", "libjpeg62-turbo",
             "libstdc++6", "libgcc-s1", "libc6"),
            ("libx11-6", "libxext6", "libxinerama1", "libxrandr2", "libxcursor1", "libxrender1", "fontconfig-config"),
            desktop=True),
    Package("varnel-fwserver", ("varnel-fwserver",), "net", "Reference firmware server for Varnel USB-MIDI instruments",
            ("libsqlite3-0", "libstdc++6", "libc6")),
)
RELOAD_CALLS = ["control --reload-rules", "trigger --subsystem-match=usb --attr-match=idVendor=28e9"]


class Checker:
    def __init__(self, work):
        self.work = work
        self.failures = []

    def expect(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition

    def debs(self):
        """Package -> its file in the build test's output folder."""
        found = sorted((self.work / "out").glob("*.deb"))
        debs = {package: next((deb for deb in found if deb.name.startswith(f"{package.name}_")), None)
                for package in PACKAGES}
        if None in debs.values() or len(found) != len(PACKAGES):
            sys.exit(f"FAIL: expected the packages {[p.name for p in PACKAGES]} in {self.work / 'out'}, found "
                     f"{[deb.name for deb in found]} (the install test needs the build test's packages)")
        return debs


def run(*command, **options):
    options.setdefault("capture_output", True)
    options.setdefault("text", True)
    options.setdefault("timeout", 300)
    return subprocess.run([str(part) for part in command], **options)


def control_fields(deb):
    fields, key = {}, None
    for line in run("dpkg-deb", "--field", deb).stdout.splitlines():
        if line.startswith((" ", "\t")) and key:
            fields[key] += "\n" + line.strip()
        elif ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def depended_packages(depends):
    """Every package named in a Depends field, alternatives included."""
    names = set()
    for clause in depends.split(","):
        for alternative in clause.split("|"):
            name = alternative.strip().split(" ")[0].split(":")[0]
            if name:
                names.add(name)
    return names


def content_listing(deb):
    """path -> (mode text, owner) from dpkg-deb -c, paths without './'."""
    listing = {}
    for line in run("dpkg-deb", "--contents", deb).stdout.splitlines():
        parts = line.split(None, 5)
        if len(parts) == 6:
            path = parts[5].split(" -> ")[0]
            listing[path[2:] if path.startswith("./") else path] = (parts[0], parts[1])
    return listing


def check_metadata(checker, package, deb, version, arch, linked_checked):
    fields = control_fields(deb)
    for key, expected in (("Package", package.name), ("Source", SOURCE), ("Version", version),
                          ("Architecture", arch), ("Section", package.section), ("Priority", "optional")):
        checker.expect(fields.get(key) == expected, f"{package.name}: {key}: {fields.get(key)!r}, expected {expected!r}")
    checker.expect(re.fullmatch(r".+ <[^@ ]+@[^@ ]+>", fields.get("Maintainer", "")),
                   f"{package.name}: Maintainer {fields.get('Maintainer')!r} is not 'name <address>'")
    description = fields.get("Description", "")
    checker.expect(description.startswith(package.summary + "\n"),
                   f"{package.name}: Description lacks its summary line: {description[:80]!r}")
    if package.desktop:
        checker.expect("udev rule" in description, "the long description does not mention the udev rule")
    depends = fields.get("Depends", "")
    named = depended_packages(depends)
    required = package.named_depends + (package.linked_depends if linked_checked else ())
    missing = [name for name in required if name not in named]
    checker.expect(not missing, f"{package.name}: Depends lacks {missing}: {depends}")
    development = sorted(name for name in named if name.endswith("-dev"))
    checker.expect(not development, f"{package.name}: Depends names development packages {development}")
    print(f"{package.name} Depends: {depends}")


def expected_files(package, programs):
    """path -> mode of every file the package must hold."""
    files = {}
    for program in programs:
        files[f"usr/bin/{program}"] = "-rwxr-xr-x"
        files[f"{MAN_FOLDER}/{program}.1.gz"] = "-rw-r--r--"
    for document in ("copyright", "changelog.gz"):
        files[f"usr/share/doc/{package.name}/{document}"] = "-rw-r--r--"
    if package.desktop:
        for path in (RULE, DESKTOP_ENTRY, METAINFO, f"{ICON_THEME}/scalable/apps/{ICON_NAME}.svg"):
            files[path] = "-rw-r--r--"
        files.update({f"{ICON_THEME}/{size}x{size}/apps/{ICON_NAME}.png": "-rw-r--r--" for size in ICON_SIZES})
    return files


def check_contents(checker, package, deb, programs):
    listing = content_listing(deb)
    files = {path: mode for path, (mode, _) in listing.items() if not mode.startswith("d")}
    expected = expected_files(package, programs)
    for path, mode in expected.items():
        if checker.expect(path in files, f"{package.name} lacks /{path}"):
            checker.expect(files[path] == mode, f"/{path} has mode {files[path]}, expected {mode}")
    for path in files:
        checker.expect(path.startswith(package.folders()), f"/{path} is outside {package.name}'s folders")
        if path.startswith("usr/bin/"):
            checker.expect(path in expected, f"{package.name} holds /{path}, which belongs to another package")
    owners = {owner for _, owner in listing.values()}
    checker.expect(owners == {"root/root"}, f"{package.name}: files owned by {owners}, expected root/root only")


def check_changelog(checker, package, deb, version):
    """The changelog's latest entry is this version's, and it reads as one."""
    folder = checker.work / "changelog"
    shutil.rmtree(folder, ignore_errors=True)
    run("dpkg-deb", "--extract", deb, folder, check=True)
    path = folder / f"usr/share/doc/{package.name}/changelog.gz"
    if path.exists():
        heading = gzip.decompress(path.read_bytes()).decode().splitlines()[0]
        checker.expect(heading.startswith(f"{SOURCE} ({version}) "),
                       f"{package.name}: the changelog's latest entry is {heading!r}, not version {version}")
    shutil.rmtree(folder)


def check_lintian(checker, debs):
    """Clean at lintian's default level: no error and no warning."""
    result = run("lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", *debs)
    tags = [line for line in result.stdout.splitlines() if re.match(r"[EW]: ", line)]
    checker.expect(result.returncode == 0 and not tags,
                   f"lintian (exit {result.returncode}): " + ("\n".join(tags) or result.stderr.strip()))


def extract_control(deb, folder):
    shutil.rmtree(folder, ignore_errors=True)
    run("dpkg-deb", "--control", deb, folder, check=True)
    return folder


def check_maintainer_scripts(checker, package, deb):
    info = run("dpkg-deb", "--info", deb).stdout
    control = extract_control(deb, checker.work / "control")
    for script in ("postinst", "postrm"):
        path = control / script
        if not package.desktop:
            # The server installs no udev rule, so there is nothing to reload.
            checker.expect(not path.exists(), f"{package.name} has a {script}")
            continue
        if not checker.expect(path.exists() and re.search(rf"\b{script}\b", info), f"the package has no {script}"):
            continue
        checker.expect(stat.S_IMODE(path.stat().st_mode) == 0o755, f"{script} is not mode 0755")
        syntax = run("sh", "-n", path)
        checker.expect(syntax.returncode == 0, f"{script} is not valid sh: {syntax.stderr}")
        text = path.read_text()
        checker.expect("/run/udev/control" in text, f"{script} reloads udev without checking that it runs")


def build(args):
    checker = Checker(args.work)
    out = args.work / "out"
    shutil.rmtree(out, ignore_errors=True)
    options = ["-D", "CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF", "-D", "CPACK_DEBIAN_COMPRESSION_TYPE=none"] \
        if args.quick_package else []
    result = run(args.cpack, "-G", "DEB", "--config", args.build_dir / "CPackConfig.cmake", "-B", out, *options)
    if result.returncode != 0:
        print(result.stdout, result.stderr)
        return ["cpack -G DEB failed"]
    arch = run("dpkg", "--print-architecture").stdout.strip()
    debs = checker.debs()
    for package, deb in debs.items():
        checker.expect(deb.name == f"{package.name}_{args.version}_{arch}.deb", f"package file named {deb.name}")
        check_metadata(checker, package, deb, args.version, arch, not args.quick_package)
        check_contents(checker, package, deb, [program for program in args.program if program in package.programs])
        check_changelog(checker, package, deb, args.version)
        check_maintainer_scripts(checker, package, deb)
    # Lintian judges the packages as they are released: compressed, with
    # their linked libraries in Depends.
    if not args.quick_package:
        check_lintian(checker, debs.values())
    # CPack's staging copy of the install tree is as large as the package.
    shutil.rmtree(out / "_CPack_Packages", ignore_errors=True)
    return checker.failures


def owning_packages(paths):
    """path -> the Debian package that holds it (None when no package does),
    from one dpkg query: each query reads the whole package database."""
    candidates = {}
    for path in paths:
        forms = {str(path), os.path.realpath(path)}
        # On a merged /usr, dpkg records some libraries under /lib and others under /usr/lib.
        for form in list(forms):
            if form.startswith("/usr/lib/"):
                forms.add(form[len("/usr"):])
            elif form.startswith("/lib/"):
                forms.add("/usr" + form)
        candidates[path] = forms
    owners = {}
    every_form = sorted(set().union(*candidates.values())) if candidates else []
    for line in run("dpkg-query", "--search", *every_form).stdout.splitlines():
        packages, _, found = line.partition(": ")
        owners[found.strip()] = packages.split(",")[0].split(":")[0].strip()
    return {path: next((owners[form] for form in sorted(forms) if form in owners), None)
            for path, forms in candidates.items()}


def needed_libraries(binary):
    dynamic = run("readelf", "--dynamic", binary).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def resolved_libraries(binary):
    """soname -> path as the dynamic loader resolves them for binary."""
    resolved = {}
    for line in run("ldd", binary).stdout.splitlines():
        match = re.match(r"\s*(\S+) => (.+?) \(0x", line)
        if match:
            resolved[match.group(1)] = match.group(2)
    return resolved


def system_library(soname, binary):
    """Where dlopen finds soname for binary: the loader cache entry of the
    same kind (e.g. libc6,x86-64) as the C library the binary runs with."""
    ldconfig = shutil.which("ldconfig") or "/sbin/ldconfig"  # not on every user's PATH
    cache = re.findall(r"^\s*(\S+) \(([^)]*)\) => (\S+)$", run(ldconfig, "--print-cache").stdout, re.MULTILINE)
    libc = resolved_libraries(binary).get("libc.so.6")
    kinds = {kind for name, kind, path in cache if name == "libc.so.6" and os.path.realpath(path) ==
             os.path.realpath(libc or "")}
    return next((path for name, kind, path in cache if name == soname and kind in kinds), None)


def check_runtime_dependencies(checker, package, root, deb, linked_checked):
    """Every library the package's programs load, linked or opened, and the
    font configuration JUCE reads, belongs to a package named in its Depends."""
    depends = depended_packages(control_fields(deb).get("Depends", ""))
    binaries = sorted(path for path in (root / "usr/bin").iterdir() if path.read_bytes()[:4] == b"\x7fELF")
    users = {}  # file on this system -> what the package loads it for
    for binary in binaries if linked_checked else ():
        resolved = resolved_libraries(binary)
        for soname in needed_libraries(binary):
            path = resolved.get(soname)
            if checker.expect(path and path != "not found", f"{binary.name}: {soname} not found"):
                users.setdefault(path, f"{binary.name} links {soname}")
    if package.desktop:
        application = root / "usr/bin" / APPLICATION
        for soname in DLOPENED:
            path = system_library(soname, application)
            if checker.expect(path, f"{soname} is not installed here"):
                users.setdefault(path, f"{APPLICATION} opens {soname}")
        users[FONT_CONFIGURATION] = f"{APPLICATION} reads {FONT_CONFIGURATION}"
    for path, owner in owning_packages(users).items():
        checker.expect(owner in depends, f"{users[path]} from {owner}, which {package.name}'s Depends does not name")


def check_appstream(checker, root):
    """The metadata as software centres read it from the installed tree,
    together with the desktop entry it launches."""
    result = run("appstreamcli", "validate-tree", "--no-net", "--explain", root)
    checker.expect(result.returncode == 0, f"appstreamcli validate-tree: {result.stdout.strip()} {result.stderr.strip()}")


def check_help(checker, root, program):
    executable = root / "usr/bin" / program
    result = run(executable, "--help", timeout=60)
    checker.expect(result.returncode == 0, f"{program} --help exited with {result.returncode}: {result.stderr}")
    checker.expect("Usage:" in result.stdout and program in result.stdout,
                   f"{program} --help printed no usage line: {result.stdout[:200]!r}")


def png_size(path):
    header = path.read_bytes()[:24]
    if header[:8] != b"\x89PNG\r\n\x1a\n" or header[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", header[16:24])


def check_icons(checker, root):
    for size in ICON_SIZES:
        path = root / ICON_THEME / f"{size}x{size}/apps/{ICON_NAME}.png"
        if path.exists():
            checker.expect(png_size(path) == (size, size), f"{path.name} at {size}x{size} is {png_size(path)}")


def check_maintainer_script_runs(checker, deb):
    """postinst configure and postrm remove against a udevadm that records
    its calls: they reload only where udevd runs, and never fail."""
    control = extract_control(deb, checker.work / "installed-control")
    scripts = (("postinst", "configure"), ("postrm", "remove"))
    missing = [script for script, _ in scripts if not (control / script).exists()]
    if not checker.expect(not missing, f"the package has no {' and no '.join(missing)}"):
        return
    udev_running = Path("/run/udev/control").is_socket()
    for udevadm_exit in (0, 1, None):
        stubs = checker.work / "stubs"
        shutil.rmtree(stubs, ignore_errors=True)
        stubs.mkdir()
        calls = checker.work / "udevadm-calls"
        calls.write_text("")
        if udevadm_exit is not None:
            stub = stubs / "udevadm"
            stub.write_text(f'#!/bin/sh\necho "$*" >> "{calls}"\nexit {udevadm_exit}\n')
            stub.chmod(0o755)
        for script, argument in scripts:
            calls.write_text("")
            result = run("/bin/sh", control / script, argument, env={"PATH": str(stubs)})
            situation = f"{script} {argument} with udevadm exiting {udevadm_exit}" if udevadm_exit is not None \
                else f"{script} {argument} without udevadm"
            checker.expect(result.returncode == 0, f"{situation}: exit {result.returncode} {result.stderr}")
            expected = RELOAD_CALLS if udev_running and udevadm_exit is not None else []
            recorded = calls.read_text().splitlines()
            checker.expect(recorded == expected, f"{situation}: udevadm calls {recorded}, expected {expected}")


def install(args):
    checker = Checker(args.work)
    roots = args.work / "root"
    shutil.rmtree(roots, ignore_errors=True)
    for package, deb in checker.debs().items():
        root = roots / package.name
        root.mkdir(parents=True)
        run("dpkg", "--extract", deb, root, check=True)
        for program in args.program:
            if program in package.programs and program != APPLICATION:
                check_help(checker, root, program)
        check_runtime_dependencies(checker, package, root, deb, not args.quick_package)
        if not package.desktop:
            continue
        checker.failures += check_entry(root / DESKTOP_ENTRY, APPLICATION)
        checker.failures += check_rule_file(root / RULE)
        check_appstream(checker, root)
        check_icons(checker, root)
        check_maintainer_script_runs(checker, deb)
    if not checker.failures:
        shutil.rmtree(roots)  # kept only to look into a failure
    return checker.failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("step", choices=("build", "install"))
    parser.add_argument("--work", required=True, type=Path)
    parser.add_argument("--build-dir", type=Path)
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--version")
    parser.add_argument("--program", action="append", default=[], help="a program the package installs")
    parser.add_argument("--quick-package", action="store_true",
                        help="package without dpkg-shlibdeps and compression; the linked libraries stay unchecked")
    args = parser.parse_args()
    if args.quick_package:
        print("quick package: no dpkg-shlibdeps, no compression; the normal build checks the linked libraries")
    args.work.mkdir(parents=True, exist_ok=True)
    failures = build(args) if args.step == "build" else install(args)
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
