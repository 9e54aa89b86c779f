"""What a Windows user downloads: the release archive that the workflow's package step left
in the build, named as the README names it, the checksum file beside it, and the quiz.exe
in it as Windows sees the file. Without these a user would get an archive that lacks a
file, holds it in a folder of its own, or holds another program, a guide that names the
wrong download, a checksum that does not check, a program that needs DLLs Windows lacks,
one that the oldest Windows it promises refuses to start (its header, or a function it
imports that Windows 7 lacks), one without the protections Windows gives a program that
asks for them (ASLR, DEP), or one whose details and manifest Windows shows wrongly."""

import hashlib
import pathlib
import re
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
# The header's DllCharacteristics that the toolchain sets: ASLR (high-entropy where 64-bit) and DEP.
HIGH_ENTROPY_VA, DYNAMIC_BASE, NX_COMPAT = 0x20, 0x40, 0x100
PROTECTIONS = {"x86": DYNAMIC_BASE | NX_COMPAT, "x64": HIGH_ENTROPY_VA | DYNAMIC_BASE | NX_COMPAT}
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
        exe = scratch / "quiz.exe"
        exe.write_bytes(self.files["quiz.exe"])
        self.headers = tools.check([option("objdump"), "-p", "-f", "-h", exe]).stdout.decode()
        self.resources = tools.check([option("windres"), "-i", exe, "-O", "rc"]).stdout.decode()

    def archive_names(self):
        """The archives of this version, each with the word size of the program it holds."""
        return {f"{self.name}-{self.version}-{SYSTEM_NAMES[arch]}.zip": bits for arch, bits in tools.BITS.items()}

    def texts(self):
        """What a Windows user reads, by name: its text, and the source it is made from."""
        return {"README.txt": (self.files["README.txt"].decode("ascii"), "packaging/README-windows.txt"),
                self.page.name: (self.page.read_bytes().decode("ascii"), "packaging/download-windows.txt")}

    def header(self, name):
        return re.search(rf"^{name}\s+(\S+)", self.headers, re.MULTILINE)[1]

    def manifest(self):
        """The text of each manifest resource, by its name."""
        blocks = re.findall(r"^(\d+) 24 /\* RT_MANIFEST \*/\nBEGIN\n(.*?)^END$", self.resources,
                            re.MULTILINE | re.DOTALL)
        return {int(name): "".join(line.strip()[1:-1].replace('""', '"').replace("\\n", "\n")
                                   for line in text.splitlines()) for name, text in blocks}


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
    holds, and its check (which PowerShell is not here to run) names this very archive and its
    checksum file."""
    text, source = release.texts()[release.page.name]
    check = documents.Document(text, markdown=False).section(PAGE_CHECK).block()
    for name in (release.archive.name, release.checksum.name):
        assert re.search(rf"(?<![\w.-]){re.escape(name)}(?![\w.-])", "\n".join(check)), \
            f"{source}: the check of a download names no {name}: {check}"
    assert {release.archive.name, release.checksum.name} <= released_names(release, text, source), source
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


def test_the_header_asks_for_aslr_and_dep(release):
    characteristics = int(release.header("DllCharacteristics"), 16)
    assert characteristics & PROTECTIONS[release.arch] == PROTECTIONS[release.arch], \
        f"DllCharacteristics {characteristics:#06x}, where {PROTECTIONS[release.arch]:#06x} are expected"


def test_the_oldest_windows_it_promises_can_start_it(release):
    systems = [os.get("Id") for os in ET.fromstring(release.manifest()[1]).iter(f"{COMPATIBILITY}supportedOS")]
    oldest = min(SUPPORTED_OS[system] for system in systems)
    for name in ("OSystem", "Subsystem"):
        asked = (int(release.header(f"Major{name}Version")), int(release.header(f"Minor{name}Version")))
        assert asked <= oldest, f"the header's {name} version; the manifest promises {oldest}"


def test_version_details(release):
    numbers = ", ".join(f"{release.version}.0".split("."))
    for name in ("FILEVERSION", "PRODUCTVERSION"):
        assert re.search(rf"^ {name} (.*)$", release.resources, re.MULTILINE)[1] == numbers, name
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


def test_every_value_of_the_manifest_is_one_windows_takes(release):
    root = ET.fromstring(release.manifest()[1])
    wrong = [(element.tag, name, value) for element in root.iter() for name, value in element.attrib.items()
             if not re.fullmatch(MANIFEST_VALUES.get((element.tag, name), "(?!)"), value)]
    assert not wrong, f"src/quiz-win32.manifest.in: values that Windows does not take: {wrong}"
