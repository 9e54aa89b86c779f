"""What a Windows user downloads: the release archive that the workflow's package step left
in the build, named as the README names it, the checksum file beside it, and the quiz.exe
in it as Windows sees the file. Without these a user would get an archive that lacks a
file, holds it in a folder of its own, or holds another program, a guide that names the
wrong download, a checksum that does not check, a program that needs DLLs Windows lacks,
one that the oldest Windows it promises refuses to start (its header, or a function it
imports that Windows 7 lacks), one without the protections Windows gives a program that
asks for them (ASLR, DEP), or one whose details and manifest Windows shows wrongly."""

import bisect
import hashlib
import pathlib
import re
import struct
import tempfile
import xml.etree.ElementTree as ET
import zipfile

import pytest

import documents
import summarize
import tools

SHIPPED = ["LICENSE.txt", "README.txt", "quiz.exe"]
# The guide is written to 70 columns, which any console window shows whole.
README_WIDTH = 70
# The download page's section that checks a download.
PAGE_CHECK = "2. Check the download"
SYSTEM_DLLS = ["KERNEL32.dll", "msvcrt.dll"]
# The PE format as binutils name it for each machine, the optional header's magic (PE32,
# PE32+), and the console subsystem.
FORMAT = {"x86": "pei-i386", "x64": "pei-x86-64"}
MAGIC = {"x86": "010b", "x64": "020b"}
# The manifest's processorArchitecture that fits each machine; "*" fits any.
MANIFEST_ARCHITECTURE = {"x86": "x86", "x64": "amd64"}
CONSOLE_SUBSYSTEM = 3
# Where the fields that the known faults change lie: from the PE header, its Characteristics and
# the optional header (after the signature and the file header); from that, DllCharacteristics.
CHARACTERISTICS, OPTIONAL_HEADER, DLL_CHARACTERISTICS = 22, 24, 70
# Each flag of the header's two fields of them, with whether it is set for each machine: where
# not named, it must not be. "either": obsolete, and Windows reads it no more.
SET, EITHER = {"x86": "set", "x64": "set"}, {"x86": "either", "x64": "either"}
HEADER_FLAGS = {
    "Characteristics": {
        0x0001: ("RELOCS_STRIPPED: no ASLR", {}),
        0x0002: ("EXECUTABLE_IMAGE", SET),
        0x0004: ("LINE_NUMS_STRIPPED", EITHER),
        0x0008: ("LOCAL_SYMS_STRIPPED", EITHER),
        0x0010: ("AGGRESSIVE_WS_TRIM", {}),
        # High-entropy ASLR needs it; a 32-bit program may take the upper 2 GiB or not.
        0x0020: ("LARGE_ADDRESS_AWARE", {"x86": "either", "x64": "set"}),
        0x0080: ("BYTES_REVERSED_LO", {}),
        0x0100: ("32BIT_MACHINE", {"x86": "set"}),
        0x0200: ("DEBUG_STRIPPED", EITHER),
        0x0400: ("REMOVABLE_RUN_FROM_SWAP", {}),
        0x0800: ("NET_RUN_FROM_SWAP", {}),
        0x1000: ("SYSTEM: a system file", {}),
        0x2000: ("DLL", {}),
        0x4000: ("UP_SYSTEM_ONLY", {}),
        0x8000: ("BYTES_REVERSED_HI", {}),
    },
    "DllCharacteristics": {
        0x0020: ("HIGH_ENTROPY_VA", {"x64": "set"}),
        0x0040: ("DYNAMIC_BASE: ASLR", SET),
        0x0080: ("FORCE_INTEGRITY: Windows starts it only signed", {}),
        0x0100: ("NX_COMPAT: DEP", SET),
        0x0200: ("NO_ISOLATION: Windows would ignore the manifest", {}),
        0x0400: ("NO_SEH", {}),
        0x0800: ("NO_BIND", {}),
        0x1000: ("APPCONTAINER: it would run only in an app container", {}),
        0x2000: ("WDM_DRIVER", {}),
        0x4000: ("GUARD_CF: a guard that quiz.exe is not built with", {}),
        0x8000: ("TERMINAL_SERVER_AWARE", EITHER),
    },
}
# What the oldest Windows promised exports, of what quiz.exe may import.
WINDOWS_7_EXPORTS = tools.TESTS / "data" / "windows-7-exports.txt"
# The compatibility identifiers of Windows 7, 8, 8.1, and 10 and 11 (which share one), with
# the version numbers those systems have: Windows refuses a program whose header asks for more.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}": (6, 1),
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}": (6, 2),
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}": (6, 3),
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}": (10, 0),
}
# The version resource's fixed part (VS_FIXEDFILEINFO), which begins with its signature: its
# fields in order, and the values of those that name what it is: every flag (VS_FF_DEBUG,
# VS_FF_PRERELEASE and the others) clear, for a program of 32-bit Windows and later.
FIXED_SIGNATURE = 0xFEEF04BD
FIXED_FIELDS = ("signature", "structure version", "file version, high", "file version, low",
                "product version, high", "product version, low", "flags mask", "flags", "OS", "type",
                "subtype", "date, high", "date, low")
VS_FFI_FILEFLAGSMASK, VOS_NT_WINDOWS32, VFT_APP = 0x3F, 0x40004, 1
# The language and code page of the version strings: US English, Unicode.
US_ENGLISH = 0x0409
UNICODE = 1200
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"


# The archives' names: the project's, its version, and Windows' name of the word size.
SYSTEM_NAMES = {"x86": "win32", "x64": "win64"}


class Release:
    """One archive made by CPack from the build, what it holds, and quiz.exe as binutils read it."""

    def __init__(self, option, scratch):
        self.arch = option("windows")
        self.build = pathlib.Path(option("build"))
        self.name, self.version, self.description = (summarize.cache_entry(self.build, f"CMAKE_PROJECT_{key}")
                                                     for key in ("NAME", "VERSION", "DESCRIPTION"))
        # Where the README says the workflow leaves it: that folder is this build's in a
        # workflow run, which tests/run-all.sh checks.
        preset = f"windows-{self.arch}"
        named = re.search(rf"^cmake --workflow --preset {preset} +# *(\S+)$", documents.README.text(), re.MULTILINE)
        assert named, f"README.md: no line gives where the {preset} workflow leaves its archive"
        self.archive = self.build / pathlib.PurePosixPath(named[1]).name
        self.checksum = self.archive.with_name(self.archive.name + ".sha256")
        assert self.archive.is_file() and self.checksum.is_file(), \
            f"{self.archive} and its checksum file are missing: the workflow's package step makes them " \
            f"before its tests (cpack --preset {preset})"
        # Beside them, the page to offer with them: which ZIP to take, and its check.
        self.page = self.archive.with_suffix(".txt")
        assert self.page.is_file(), f"{self.page} is missing: the configure makes it of packaging/download-windows.txt"
        with zipfile.ZipFile(self.archive) as contents:
            self.files = {name: contents.read(name) for name in sorted(contents.namelist())}
        assert list(self.files) == SHIPPED, \
            f"{self.archive.name} holds {list(self.files)}, where {SHIPPED} are expected"
        # The archive's quiz.exe as a file of its own, for binutils to read.
        self.exe = scratch / "quiz.exe"
        self.exe.write_bytes(self.files["quiz.exe"])
        self.headers = objdump_headers(option("objdump"), self.exe)
        self.resources = tools.check([option("windres"), "-i", self.exe, "-O", "rc"]).stdout.decode()

    def archive_names(self):
        """The archives of this version, each with the word size of the program it holds."""
        return {f"{self.name}-{self.version}-{SYSTEM_NAMES[arch]}.zip": bits for arch, bits in tools.BITS.items()}

    def texts(self):
        """What a Windows user reads, by name: its text, and the source it is made from."""
        return {"README.txt": (self.files["README.txt"].decode("ascii"), "packaging/README-windows.txt"),
                self.page.name: (self.page.read_bytes().decode("ascii"), "packaging/download-windows.txt")}

    def header(self, name):
        return header(self.headers, name)

    def manifest(self):
        """The text of each manifest resource, by its name."""
        blocks = re.findall(r"^(\d+) 24 /\* RT_MANIFEST \*/\nBEGIN\n(.*?)^END$", self.resources,
                            re.MULTILINE | re.DOTALL)
        return {int(name): "".join(line.strip()[1:-1].replace('""', '"').replace("\\n", "\n")
                                   for line in text.splitlines()) for name, text in blocks}


def objdump_headers(objdump, exe):
    """What objdump shows of the headers of the file `exe`."""
    return tools.check([objdump, "-p", "-f", "-h", exe]).stdout.decode()


def header(headers, name):
    """The field `name` of objdump's `headers`."""
    return re.search(rf"^{name}\s+(\S+)", headers, re.MULTILINE)[1]


@pytest.fixture(scope="module")
def release(option):
    with tempfile.TemporaryDirectory() as scratch:
        yield Release(option, pathlib.Path(scratch))


def windows_line_ends(text):
    """Whether every line of `text` ends in CR LF, the last one too."""
    return text.endswith("\r\n") and "\n" not in text.replace("\r\n", "")


def test_the_archive_holds_what_the_build_made_and_its_checksum(release):
    assert release.archive.name == f"{release.name}-{release.version}-{SYSTEM_NAMES[release.arch]}.zip"
    for name in SHIPPED:
        same = release.files[name] == (release.build / name).read_bytes()  # no diff of the bytes
        assert same, f"{name} is the build's own: an archive packed before the last build?"
    assert windows_line_ends(release.files["LICENSE.txt"].decode("ascii")), "LICENSE.txt has Windows line ends"
    assert release.files["LICENSE.txt"].replace(b"\r\n", b"\n") == (tools.ROOT / "LICENSE").read_bytes()
    digest = hashlib.sha256(release.archive.read_bytes()).hexdigest()
    # The line `sha256sum -c` reads.
    assert release.checksum.read_text(encoding="ascii") == f"{digest}  {release.archive.name}\n"


def test_the_readmes_check_of_a_download(release, scratch):
    """The README's check, as written, in a folder with this archive and its checksum file:
    it passes them, and fails once the archive is changed. The README names one of the two
    archives; the other's build checks only that it names a released one."""
    line = documents.README.command("sha256sum ")
    assert line.rsplit(" ", 1)[1] in [f"{name}.sha256" for name in release.archive_names()], line
    if release.archive.name not in line:
        return  # the other build runs it
    archive = scratch / release.archive.name
    archive.write_bytes(release.archive.read_bytes())
    (scratch / release.checksum.name).write_bytes(release.checksum.read_bytes())
    tools.check(["sh", "-c", line], cwd=scratch)
    with archive.open("ab") as changed:
        changed.write(b"\0")
    done = tools.run(["sh", "-c", line], cwd=scratch)
    assert done.returncode != 0, f"{line} passed a changed archive: {done.stdout!r}"


def test_the_guide_and_the_download_page_fit_a_console(release):
    for name, (text, source) in release.texts().items():
        wide = [line for line in text.split("\r\n") if len(line) > README_WIDTH]
        assert not wide, f"{source}: over {README_WIDTH} columns once configured: {wide}"
        assert not re.search(r"@\w+@|\$\{", text), f"{source}: a placeholder left in {name}"
        assert windows_line_ends(text), f"{source}: Windows line ends in {name}"


def released_names(release, text, source):
    """The archives and checksum files that `text` names, each of which must be one that is released."""
    archives = release.archive_names()
    named = set(re.findall(r"[\w.-]+\.(?:zip|sha256)\b", text))
    released = {*archives, *(name + ".sha256" for name in archives)}
    assert named <= released, f"{source}: names no release has: {sorted(named - released)}"
    return named


def test_the_download_page_says_which_zip_to_take_and_checks_it(release):
    """Read before the download: it names both archives, with the word size of the program each
    holds, and whichever the reader takes (the 64-bit page says to take the 32-bit one when
    unsure), one check of it (which PowerShell is not here to run) names it and its checksum
    file, and no other."""
    text, source = release.texts()[release.page.name]
    checks = documents.Document(text, markdown=False).section(PAGE_CHECK).blocks()
    names = [set(re.findall(r"[\w.-]+\.(?:zip|sha256)\b", "\n".join(check))) for check in checks]
    for archive in release.archive_names():
        assert names.count({archive, f"{archive}.sha256"}) == 1, \
            f"{source}: no one check of {archive} and its checksum file alone, among {checks}"
    assert release.archive.name in released_names(release, text, source), source
    # What follows an archive's name, to the end of its sentence or the next name, says which program it holds.
    archives = release.archive_names()
    roles = {name: set() for name in archives}
    for match in re.finditer(r"([\w.-]+\.zip)\b(?!\.sha256)(.*?)(?=[\w.-]+\.zip\b|\.\s|\.$|$)", " ".join(text.split())):
        if match[1] in roles:
            roles[match[1]] |= {int(bits) for bits in re.findall(r"(\d+)-bit", match[2])}
    assert roles == {name: {bits} for name, bits in archives.items()}, \
        f"{source}: the word size each archive is said to hold"


def test_the_guide_names_its_archive_and_its_download_page(release):
    text, source = release.texts()["README.txt"]
    assert release.archive.name in released_names(release, text, source), f"{source}: names no {release.archive.name}"
    assert re.search(rf"(?<![\w.-]){re.escape(release.page.name)}", text), f"{source}: names no {release.page.name}"


def test_a_stripped_console_program_for_its_architecture(release):
    assert release.header("Magic") == MAGIC[release.arch]
    assert re.search(r"file format (\S+)", release.headers)[1] == FORMAT[release.arch]
    assert release.header("Subsystem") == f"{CONSOLE_SUBSYSTEM:08x}"
    assert "HAS_SYMS" not in release.headers, "symbols left in quiz.exe"
    assert not re.search(r"^\s+\d+ \.z?debug", release.headers, re.MULTILINE), "debug sections left in quiz.exe"


# A function of an import table, as binutils 2.40 and 2.44 show it: its address, then its
# hint (after its ordinal, or <none>, in 2.44), then its name.
IMPORTED = r"^\s+[0-9a-f]+\s+(?:<none>\s+|\d+\s+(?=[0-9a-f]+\s+\w+$))?[0-9a-f]+\s+(\w+)$"


def imports(headers):
    """(DLL, function) of each function that the import tables of objdump's `headers` name."""
    found = []
    for table in re.split(r"^\s*DLL Name: ", headers, flags=re.MULTILINE)[1:]:
        dll, rest = table.split("\n", 1)
        block = rest.split("\n\n", 1)[0]
        found += [(dll.strip(), name) for name in re.findall(IMPORTED, block, re.MULTILINE)]
    return found


def test_imports_only_windows_own_dlls_and_what_windows_7_has(release):
    assert sorted(re.findall(r"DLL Name: (\S+)", release.headers)) == SYSTEM_DLLS
    imported = imports(release.headers)
    assert imported, "objdump shows no imported function"
    exported = set(tuple(line.split()) for line in WINDOWS_7_EXPORTS.read_text(encoding="ascii").splitlines()
                   if line.strip() and not line.startswith("#"))
    unknown = sorted(set(imported) - exported)
    assert not unknown, \
        f"{WINDOWS_7_EXPORTS.relative_to(tools.ROOT)}: imported, but not among what Windows 7 has: {unknown}"


def header_faults(headers, arch):
    """What is wrong with the flags of objdump's `headers` of quiz.exe for `arch`: each flag set that
    must be, and none that must not. Wine starts a program that Windows refuses (FORCE_INTEGRITY,
    which Windows takes only of a signed file), or runs it otherwise (NO_ISOLATION, which makes
    Windows ignore the manifest)."""
    wrong = []
    for field, flags in HEADER_FLAGS.items():
        value = int(header(headers, field), 16)
        required, either = (sum(bit for bit, (_, rule) in flags.items() if rule.get(arch) == kind)
                            for kind in ("set", "either"))
        faults = [name for bit, (name, _) in flags.items() if value & bit and not (required | either) & bit]
        faults += [f"no {name}" for bit, (name, _) in flags.items() if required & bit and not value & bit]
        faults += [f"{bit:#x}, a flag of no name" for bit in (1 << shift for shift in range(16))
                   if value & bit and bit not in flags]
        wrong += [f"{field} {value:#06x}: {', '.join(faults)}"] if faults else []
    # Reserved: Windows takes a Win32VersionValue for a version to report in place of its own.
    wrong += [f"{name} {header(headers, name)}" for name in ("Win32Version", "LoaderFlags")
              if header(headers, name) != "00000000"]
    return wrong


def test_every_flag_of_the_header_is_as_windows_must_find_it(release):
    wrong = header_faults(release.headers, release.arch)
    assert not wrong, f"quiz.exe's header: {'; '.join(wrong)}"


def test_the_oldest_windows_it_promises_can_start_it(release):
    systems = [os.get("Id") for os in ET.fromstring(release.manifest()[1]).iter(f"{COMPATIBILITY}supportedOS")]
    oldest = min(SUPPORTED_OS[system] for system in systems)
    for name in ("OSystem", "Subsystem"):
        asked = (int(release.header(f"Major{name}Version")), int(release.header(f"Minor{name}Version")))
        assert asked <= oldest, f"the header's {name} version; the manifest promises {oldest}"


def fixed_version_at(exe):
    """Where the version resource's fixed part begins in the bytes of `exe`."""
    at = exe.find(struct.pack("<I", FIXED_SIGNATURE))
    assert at >= 0, "quiz.exe holds no version resource"
    return at


def fixed_version(exe):
    """The version resource's fixed part in the bytes of `exe`, by field, as Windows reads it: a
    debug, prerelease or patched build is flagged there."""
    return dict(zip(FIXED_FIELDS, struct.unpack_from(f"<{len(FIXED_FIELDS)}I", exe, fixed_version_at(exe))))


def expected_fixed_version(version):
    major, minor, patch = map(int, version.split("."))
    return {
        "signature": FIXED_SIGNATURE, "structure version": 0x10000,
        "file version, high": major << 16 | minor, "file version, low": patch << 16,
        "product version, high": major << 16 | minor, "product version, low": patch << 16,
        "flags mask": VS_FFI_FILEFLAGSMASK, "flags": 0, "OS": VOS_NT_WINDOWS32, "type": VFT_APP,
        "subtype": 0, "date, high": 0, "date, low": 0,
    }


def test_version_details(release):
    assert fixed_version(release.files["quiz.exe"]) == expected_fixed_version(release.version), \
        "src/quiz-win32.rc.in: the version's fixed part"
    # As Windows finds them: the table named by the declared language and code page.
    assert re.findall(r'VALUE "Translation", (.*)', release.resources) == [f"{US_ENGLISH:#x}, {UNICODE}"]
    tables = re.findall(r'BLOCK "([0-9A-F]{8})"\s+BEGIN\n(.*?)END', release.resources, re.DOTALL)
    assert [name for name, _ in tables] == [f"{US_ENGLISH:04X}{UNICODE:04X}"]
    # What Explorer shows under Properties > Details, each exactly as the build declares it.
    assert dict(re.findall(r'VALUE "(\w+)", "(.*)"', tables[0][1])) == {
        "FileDescription": release.description,
        "FileVersion": release.version,
        "InternalName": release.name,
        "OriginalFilename": f"{release.name}.exe",
        "ProductName": release.name,
        "ProductVersion": release.version,
    }


def test_the_manifest_runs_as_invoker_on_windows_7_to_11(release):
    manifests = release.manifest()
    assert list(manifests) == [1], "one manifest, for the process"
    assert manifests[1] == (release.build / "quiz.exe.manifest").read_text(encoding="utf-8")
    root = ET.fromstring(manifests[1])
    assert root.tag == ASM_V1 + "assembly"
    identity = root.find(f"{ASM_V1}assemblyIdentity")
    assert (identity.get("name"), identity.get("version")) == (release.name, f"{release.version}.0")
    # Windows refuses to start a program whose manifest names another architecture.
    assert identity.get("processorArchitecture") in ("*", MANIFEST_ARCHITECTURE[release.arch])
    levels = root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                          f"{ASM_V3}requestedExecutionLevel")
    assert [(level.get("level"), level.get("uiAccess")) for level in levels] == [("asInvoker", "false")]
    systems = [os.get("Id") for os in root.findall(f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/"
                                                   f"{COMPATIBILITY}supportedOS")]
    assert sorted(systems) == sorted(SUPPORTED_OS)


# Every attribute that the manifest may hold, by its element, and the values that Windows
# takes of it: Windows refuses to start a program with any other (its schema is case-sensitive).
MANIFEST_VALUES = {
    (f"{ASM_V1}assembly", "manifestVersion"): r"1\.0",
    (f"{ASM_V1}assemblyIdentity", "type"): r"win32",
    (f"{ASM_V1}assemblyIdentity", "name"): r"[A-Za-z0-9_.-]+",
    (f"{ASM_V1}assemblyIdentity", "version"): r"\d{1,5}(?:\.\d{1,5}){3}",
    (f"{ASM_V1}assemblyIdentity", "processorArchitecture"): r"\*|x86|amd64",
    (f"{ASM_V3}requestedExecutionLevel", "level"): r"asInvoker|highestAvailable|requireAdministrator",
    (f"{ASM_V3}requestedExecutionLevel", "uiAccess"): r"true|false",
    (f"{COMPATIBILITY}supportedOS", "Id"): "|".join(re.escape(system) for system in SUPPORTED_OS),
}


# Every element that the manifest may hold, by its parent: any other (autoElevate, dpiAware, a
# dependency on a DLL that Windows 7 lacks) changes how Windows starts it, or whether.
MANIFEST_ELEMENTS = {
    (None, f"{ASM_V1}assembly"),
    (f"{ASM_V1}assembly", f"{ASM_V1}assemblyIdentity"),
    (f"{ASM_V1}assembly", f"{ASM_V3}trustInfo"),
    (f"{ASM_V3}trustInfo", f"{ASM_V3}security"),
    (f"{ASM_V3}security", f"{ASM_V3}requestedPrivileges"),
    (f"{ASM_V3}requestedPrivileges", f"{ASM_V3}requestedExecutionLevel"),
    (f"{ASM_V1}assembly", f"{COMPATIBILITY}compatibility"),
    (f"{COMPATIBILITY}compatibility", f"{COMPATIBILITY}application"),
    (f"{COMPATIBILITY}application", f"{COMPATIBILITY}supportedOS"),
}


def manifest_faults(text):
    """What of the manifest `text` Windows does not take, or the release does not hold."""
    root = ET.fromstring(text)
    wrong = [f"{name}={value!r} in {element.tag}" for element in root.iter() for name, value in element.attrib.items()
             if not re.fullmatch(MANIFEST_VALUES.get((element.tag, name), "(?!)"), value)]
    parents = {child: parent.tag for parent in root.iter() for child in parent}
    wrong += [f"the element {tag} in {parent}" for parent, tag in
              sorted({(parents.get(element), element.tag) for element in root.iter()} - MANIFEST_ELEMENTS, key=str)]
    wrong += [f"a text in {element.tag}" for element in root.iter()
              if (element.text or "").strip() or (element.tail or "").strip()]
    return wrong


def test_every_value_of_the_manifest_is_one_windows_takes(release):
    wrong = manifest_faults(release.manifest()[1])
    assert not wrong, f"src/quiz-win32.manifest.in: what Windows does not take, or the release does not hold: {wrong}"


def patched(exe, at, mask):
    """The bytes of `exe` with the 16-bit field at `at` or-ed with `mask`."""
    data = bytearray(exe)
    struct.pack_into("<H", data, at, struct.unpack_from("<H", data, at)[0] | mask)
    return bytes(data)


def pe_header(exe):
    """Where the PE header begins in the bytes of `exe`."""
    return struct.unpack_from("<I", exe, 0x3C)[0]


# Faults that each check above must find in a copy of the release: its nets, proved on every run.
# name: (the check, what it is given of the fault)
KNOWN_FAULTS = {
    "FORCE_INTEGRITY in the header": ("header", lambda exe: patched(
        exe, pe_header(exe) + OPTIONAL_HEADER + DLL_CHARACTERISTICS, 0x0080)),
    "a DLL's flag in the header": ("header", lambda exe: patched(exe, pe_header(exe) + CHARACTERISTICS, 0x2000)),
    "VS_FF_DEBUG in the version": ("version", lambda exe: patched(
        exe, fixed_version_at(exe) + 4 * FIXED_FIELDS.index("flags"), 0x1)),
    'the type "Win32" in the manifest': ("manifest", lambda text: text.replace('type="win32"', 'type="Win32"', 1)),
    "autoElevate in the manifest": ("manifest", lambda text: text.replace(
        "</assembly>", '<application xmlns="urn:schemas-microsoft-com:asm.v3"><windowsSettings>'
        '<autoElevate xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</autoElevate>'
        "</windowsSettings></application></assembly>", 1)),
}


@pytest.mark.parametrize("check, fault", KNOWN_FAULTS.values(), ids=KNOWN_FAULTS)
def test_each_check_finds_its_known_fault(release, option, scratch, check, fault):
    original = release.manifest()[1] if check == "manifest" else release.files["quiz.exe"]
    broken = fault(original)
    assert broken != original, f"tests/release_test.py: the known fault went nowhere in the {check}"
    if check == "header":
        (scratch / "quiz.exe").write_bytes(broken)
        found = header_faults(objdump_headers(option("objdump"), scratch / "quiz.exe"), release.arch)
    elif check == "version":
        found = fixed_version(broken) != expected_fixed_version(release.version)
    else:
        found = manifest_faults(broken)
    assert found, f"tests/release_test.py: the check of the {check} passes quiz.exe with its known fault"


# What each build may run, beyond which the processors of the Windows it names may lack: the
# x86-64 baseline (SSE2, no later extension; nor LAHF and SAHF, which the first AMD64
# processors lacked in 64-bit mode, nor CMPXCHG16B), and for 32 bits i686 (no MMX, no SSE).
# AT&T's suffix of an operand's size may follow a name.
BEYOND = {
    "AVX": r"v(?!err|erw).*",
    "SSE3": r"addsubp[sd]|h(add|sub)p[sd]|lddqu|movddup|movs[hl]dup|fisttp.*|monitor|mwait",
    "SSSE3": r"pabs[bwd]|palignr|ph(add|sub)(w|d|sw)|pmaddubsw|pmulhrsw|pshufb|psign[bwd]",
    "SSE4": r"blendv?p[sd]|dpp[sd]|extractps|insertps|movntdqa|mpsadbw|packusdw|pblend(vb|w)|pcmpeqq|pextr[bdq]"
            r"|phminposuw|pinsr[bdq]|pm(ax|in)(s[bd]|u[wd])|pmov[sz]x.*|pmuldq|pmulld|ptest|round[ps][sd]"
            r"|pcmp[ei]str[im]|pcmpgtq|crc32.|extrq|insertq|movnts[sd]",
    "POPCNT, LZCNT, BMI": r"(popcnt|lzcnt|andn|bextr|blsi|blsmsk|blsr|bzhi|mulx|pdep|pext|rorx|sarx|shlx|shrx)[bwlq]?",
    "later extensions": r"movbe[wlq]?|adcx|adox|aes.*|pclmul.*|sha(1|256).*|xsave.*|xrstor.*|prefetchw|clflushopt|clwb"
                        r"|femms|pf.*|pi2f[dw]|xbegin|xend|xabort|xtest",
}
BEYOND_64_BITS = {"the first AMD64 processors": r"lahf|sahf|cmpxchg16b"}
BEYOND_32_BITS = {"MMX and SSE": r"emms|movnti|[slm]fence|clflush|prefetch(nta|t[012])|ldmxcsr|stmxcsr|fxsave|fxrstor"
                                 r"|maskmovq|movntq"}
# Registers of the extensions: AVX's and AVX-512's anywhere; SSE's and MMX's in the 32-bit build.
BEYOND_REGISTERS = {"x64": r"%[yz]mm\d|%k[0-7]\b", "x86": r"%[xyz]?mm\d|%k[0-7]\b"}
# Run only after CPUID shows the processor has them (std::random_device's sources of entropy).
CHECKED_FIRST = {"rdrand", "rdseed"}
# A line of objdump's disassembly: the address, the prefixes, the name and the operands.
PREFIXES = r"(?:(?:rep\w*|lock|data16|addr32|notrack|bnd|[c-gs]s|rex\S*) )*"
INSTRUCTION = re.compile(rf"^\s*([0-9a-f]+):\t{PREFIXES}(\S+)\s*(.*)$", re.MULTILINE)


def pe_sections(exe):
    """The image base and, by name, the address and bytes of each section of the PE file `exe`."""
    header = pe_header(exe)
    count, optional_size = struct.unpack_from("<H12xH", exe, header + 6)
    optional = header + OPTIONAL_HEADER
    wide = struct.unpack_from("<H", exe, optional)[0] == int(MAGIC["x64"], 16)
    base = struct.unpack_from("<Q" if wide else "<I", exe, optional + (24 if wide else 28))[0]
    found = {}
    for at in range(optional + optional_size, optional + optional_size + 40 * count, 40):
        name, size, address, raw_size, raw = struct.unpack_from("<8sIIII", exe, at)
        found[name.rstrip(b"\0").decode("ascii")] = (base + address, exe[raw:raw + min(size, raw_size)])
    return base, found


def leb128(data, at):
    value = shift = 0
    while True:
        value |= (data[at] & 0x7F) << shift
        shift += 7
        at += 1
        if data[at - 1] < 0x80:
            return value, at


def eh_pointer(data, at, encoding, address):
    """A pointer of the DWARF encoding `encoding` at `at` of a section at `address`, and where it ends."""
    size = {0x0: 4, 0x3: 4, 0xB: 4, 0x4: 8, 0xC: 8, 0x2: 2, 0xA: 2}[encoding & 0xF]
    value = int.from_bytes(data[at:at + size], "little", signed=bool(encoding & 0x8))
    return value + (address + at if encoding & 0x70 == 0x10 else 0), at + size


def unwound_functions(exe):
    """(start, end) of each function that the unwind tables name: the 64-bit build's .pdata, the
    32-bit build's .eh_frame (named .eh_fram, a PE section name's 8 characters). The code between
    them, the tables of exceptions, is data, which a disassembly reads as nonsense."""
    base, sections = pe_sections(exe)
    if ".pdata" in sections:
        table = sections[".pdata"][1]
        return sorted((base + start, base + end) for start, end, _ in
                      struct.iter_unpack("<III", table[:len(table) // 12 * 12]) if start)
    address, data = sections[".eh_fram"]
    functions, encodings, at = [], {}, 0
    while at + 4 <= len(data) and struct.unpack_from("<I", data, at)[0]:
        length, cie = struct.unpack_from("<II", data, at)
        if cie == 0:  # a CIE: the encoding of its FDEs' pointers is its augmentation's R
            end = data.index(b"\0", at + 9)
            augmentation, p = data[at + 9:end].decode("ascii"), end + 1
            for _ in range(3):  # alignments and the return register (version 3: a LEB128 too)
                _, p = leb128(data, p)
            encodings[at] = 0
            if augmentation.startswith("z"):
                _, p = leb128(data, p)
                for letter in augmentation[1:]:
                    if letter == "R":
                        encodings[at] = data[p]
                    p = eh_pointer(data, p + 1, data[p], address)[1] if letter == "P" else p + 1
        else:
            encoding = encodings[at + 4 - cie]
            start, p = eh_pointer(data, at + 8, encoding, address)
            functions.append((start, start + eh_pointer(data, p, encoding & 0xF, address)[0]))
        at += 4 + length
    return sorted(functions)


def test_every_instruction_runs_on_every_processor_of_its_windows(release, option):
    """Wine runs quiz.exe on this machine's processor: a build for a newer one (-march=x86-64-v3,
    whose first instructions are AVX) would pass, and crash before its title on an older one."""
    exe = release.files["quiz.exe"]
    functions = unwound_functions(exe)
    entry = int(release.header("AddressOfEntryPoint"), 16) + pe_sections(exe)[0]
    assert any(start <= entry < end for start, end in functions), "the unwind tables name no entry point"
    code = tools.check([option("objdump"), "-d", "-w", "--no-show-raw-insn", "-j", ".text",
                        release.exe]).stdout.decode()
    rules = {**BEYOND, **(BEYOND_64_BITS if release.arch == "x64" else BEYOND_32_BITS)}
    starts = [start for start, _ in functions]
    beyond = {}
    for address, name, operands in INSTRUCTION.findall(code):
        at = bisect.bisect_right(starts, int(address, 16)) - 1
        if at < 0 or int(address, 16) >= functions[at][1] or name in CHECKED_FIRST:
            continue
        why = next((extension for extension, names in rules.items() if re.fullmatch(names, name)), None)
        if why is None and re.search(BEYOND_REGISTERS[release.arch], operands):
            why = "the registers of an extension"
        if why:
            beyond.setdefault(f"{name} ({why})", address)
    assert not beyond, f"CMakeLists.txt or the toolchain: instructions beyond what quiz.exe's {release.arch} " \
        f"processors run, at their first addresses: {beyond}"
