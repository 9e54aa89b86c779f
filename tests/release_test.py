"""What a Windows user downloads: the release archive as CPack makes it, the checksum file
beside it, and the quiz.exe in it as Windows sees the file. Without these a user would get
an archive that lacks a file or holds another program, a guide that names the wrong
download, a checksum that does not check, a program that needs DLLs Windows lacks, one that
the oldest Windows it promises refuses to start, or one whose details and manifest Windows
shows wrongly."""

import hashlib
import pathlib
import re
import tempfile
import xml.etree.ElementTree as ET
import zipfile

import documents
import quiztest

SHIPPED = ["LICENSE.txt", "README.txt", "quiz.exe"]
# The guide is written to 70 columns, which any console window shows whole.
README_WIDTH = 70
SYSTEM_DLLS = ["KERNEL32.dll", "msvcrt.dll"]
# The PE format's own numbers: the machine, the optional header's magic (PE32, PE32+),
# the console subsystem and the manifest's resource type.
MACHINE = {"x86": 0x014C, "x64": 0x8664}
MAGIC = {"x86": 0x010B, "x64": 0x020B}
# The manifest's processorArchitecture that fits each machine; "*" fits any.
MANIFEST_ARCHITECTURE = {"x86": "x86", "x64": "amd64"}
CONSOLE_SUBSYSTEM = 3
RT_MANIFEST = 24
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


@quiztest.needs("pefile")
class Release(quiztest.TestCase):
    archive = None

    def setUp(self):
        # One archive for every case, made by the first: they only read it.
        if Release.archive is not None:
            return
        import pefile  # only once main() has found it, or its skip could not name the package

        cls = Release
        cls.build = pathlib.Path(self.args.program).parent
        scratch = tempfile.TemporaryDirectory()
        self.addClassCleanup(scratch.cleanup)
        archive, cls.checksum = self.make_archive(cls.build, pathlib.Path(scratch.name) / "out")
        with zipfile.ZipFile(archive) as contents:
            cls.names = sorted(contents.namelist())
            cls.files = {name: contents.read(name) for name in cls.names}
        cls.pe = pefile.PE(data=cls.files.get("quiz.exe", b""))
        cls.archive = archive

    def test_the_archive_holds_what_the_build_made_and_its_checksum(self):
        suffix = quiztest.SYSTEM_NAMES[self.args.windows]
        self.assertEqual(self.archive.name, f"{self.args.name}-{self.args.version}-{suffix}.zip")
        self.assertEqual(self.names, SHIPPED)
        for name in SHIPPED:
            self.assertTrue(self.files[name] == (self.build / name).read_bytes(), f"{name} is the build's own")
        for name in ("README.txt", "LICENSE.txt"):
            text = self.files[name]
            self.assertTrue(text.endswith(b"\r\n") and b"\n" not in text.replace(b"\r\n", b""),
                            f"{name} has Windows line ends")
        self.assertEqual(self.files["LICENSE.txt"].replace(b"\r\n", b"\n"),
                         (quiztest.TESTS.parent / "LICENSE").read_bytes())
        digest = hashlib.sha256(self.archive.read_bytes()).hexdigest()
        # The line `sha256sum -c` reads.
        self.assertEqual(self.checksum.read_text(encoding="ascii"), f"{digest}  {self.archive.name}\n")

    def test_the_readmes_check_of_a_download(self):
        """The README's check, as written, in a folder with this archive and its checksum file:
        it passes them, and fails once the archive is changed. The README names one of the two
        archives; the other's build checks only that it names a released one."""
        line = documents.README.command("sha256sum ")
        self.assertIn(line.rsplit(" ", 1)[1], [f"{name}.sha256" for name in self.release_names()], line)
        if self.archive.name not in line:
            return
        with tempfile.TemporaryDirectory() as folder:
            archive = pathlib.Path(folder) / self.archive.name
            archive.write_bytes(self.archive.read_bytes())
            (pathlib.Path(folder) / self.checksum.name).write_bytes(self.checksum.read_bytes())
            self.assertRuns(["sh", "-c", line], cwd=folder)
            with archive.open("ab") as changed:
                changed.write(b"\0")
            done = quiztest.run_captured(["sh", "-c", line], cwd=folder)
            self.assertNotEqual(done.returncode, 0, f"{line} passed a changed archive: {done.stdout!r}")

    def release_names(self):
        """The archives of this version, each with the word size of the program it holds."""
        return {f"{self.args.name}-{self.args.version}-{quiztest.SYSTEM_NAMES[arch]}.zip": bits
                for arch, bits in quiztest.BITS.items()}

    def test_the_guide_speaks_of_this_download(self):
        readme = self.files["README.txt"].decode("ascii")
        archive_name = self.archive.name
        lines = readme.split("\r\n")
        self.assertEqual([line for line in lines if len(line) > README_WIDTH], [], f"lines over {README_WIDTH} columns")
        self.assertNotRegex(readme, r"@\w+@|\$\{", "a placeholder left in README.txt")
        bits = quiztest.BITS[self.args.windows]
        self.assertIn(f"{self.args.version} for {bits}-bit Windows, from {archive_name}.", readme)
        # PowerShell is not here to run it: the line must at least name this very archive.
        self.assertIn(f"\r\n    (Get-FileHash {archive_name}).Hash -in -split(gc *.sha256)\r\n", readme)
        # Every file it names is one that is released, and each archive is told in its own role.
        archives = self.release_names()
        released = {*archives, *(name + ".sha256" for name in archives)}
        named = re.findall(r"[\w.-]+\.(?:zip|sha256)\b", readme)
        self.assertEqual(sorted(set(named) - released), [],
                         f"names of files not released (those are {sorted(released)})")
        self.assertIn(archive_name + ".sha256", named, "the checksum file beside this archive")
        # What follows an archive's name, to the end of its sentence or the next name, says which program it holds.
        text = " ".join(readme.split())
        roles = {name: set() for name in archives}
        for match in re.finditer(r"([\w.-]+\.zip)\b(?!\.sha256)(.*?)(?=[\w.-]+\.zip\b|\.\s|\.$|$)", text):
            if match[1] in roles:
                roles[match[1]] |= {int(bits) for bits in re.findall(r"(\d+)-bit", match[2])}
        self.assertEqual(roles, {name: {bits} for name, bits in archives.items()}, "the role of each archive")

    def test_a_console_program_for_its_architecture(self):
        arch = self.args.windows
        self.assertEqual(self.pe.FILE_HEADER.Machine, MACHINE[arch])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, MAGIC[arch])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, CONSOLE_SUBSYSTEM)

    def test_the_oldest_windows_it_promises_can_start_it(self):
        systems = [os.get("Id") for os in self.manifest().findall(
            f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/{COMPATIBILITY}supportedOS")]
        oldest = min(SUPPORTED_OS[system] for system in systems)
        header = self.pe.OPTIONAL_HEADER
        for name in ("Subsystem", "OperatingSystem"):
            asked = (getattr(header, f"Major{name}Version"), getattr(header, f"Minor{name}Version"))
            self.assertLessEqual(asked, oldest, f"the header's {name} version; the manifest promises {oldest}")

    def test_imports_only_system_dlls(self):
        self.assertEqual(sorted(entry.dll.decode() for entry in self.pe.DIRECTORY_ENTRY_IMPORT), SYSTEM_DLLS)

    def test_stripped(self):
        self.assertEqual(self.pe.FILE_HEADER.PointerToSymbolTable, 0)
        self.assertEqual(self.pe.FILE_HEADER.NumberOfSymbols, 0)
        names = [section.Name.rstrip(b"\0").decode() for section in self.pe.sections]
        self.assertEqual([name for name in names if name.startswith((".debug", ".zdebug"))], [], names)

    def test_version_details(self):
        version = self.args.version
        fixed = self.pe.VS_FIXEDFILEINFO[0]
        numbers = [int(part) for part in f"{version}.0".split(".")]
        for most, least in ((fixed.FileVersionMS, fixed.FileVersionLS),
                            (fixed.ProductVersionMS, fixed.ProductVersionLS)):
            self.assertEqual([most >> 16, most & 0xFFFF, least >> 16, least & 0xFFFF], numbers)
        # As Windows finds them: the table named by the declared language and code page.
        translations = [pair for info in self.pe.FileInfo[0] for var in getattr(info, "Var", [])
                        for pair in var.entry.get(b"Translation", "").split()]
        self.assertEqual([int(number, 16) for number in translations], [US_ENGLISH, UNICODE], "Translation")
        tables = {table.LangID.decode().lower(): table.entries
                  for info in self.pe.FileInfo[0] for table in getattr(info, "StringTable", [])}
        table = tables.get(f"{US_ENGLISH:04x}{UNICODE:04x}")
        self.assertIsNotNone(table, f"no string table for the declared translation among {sorted(tables)}")
        strings = {key.decode(): value.decode() for key, value in table.items()}
        # What Explorer shows under Properties > Details, each exactly as the build declares it.
        name = self.args.name
        self.assertEqual(strings, {
            "FileDescription": self.args.description,
            "FileVersion": version,
            "InternalName": name,
            "OriginalFilename": f"{name}.exe",
            "ProductName": name,
            "ProductVersion": version,
        })

    def manifests(self):
        for kind in self.pe.DIRECTORY_ENTRY_RESOURCE.entries:
            if kind.id == RT_MANIFEST:
                for name in kind.directory.entries:
                    for language in name.directory.entries:
                        data = language.data.struct
                        yield name.id, self.pe.get_data(data.OffsetToData, data.Size)

    def manifest(self):
        manifests = list(self.manifests())
        self.assertEqual([number for number, _ in manifests], [1], "one manifest, for the process")
        return ET.fromstring(manifests[0][1])

    def test_manifest_runs_as_invoker_on_windows_7_to_11(self):
        configured = (self.build / "quiz.exe.manifest").read_bytes()
        self.assertEqual(dict(self.manifests())[1], configured,
                         "the manifest in quiz.exe is the one the build configured")
        root = self.manifest()
        self.assertEqual(root.tag, ASM_V1 + "assembly")
        identity = root.find(f"{ASM_V1}assemblyIdentity")
        self.assertEqual((identity.get("name"), identity.get("version")), (self.args.name, f"{self.args.version}.0"))
        # Windows refuses to start a program whose manifest names another architecture.
        self.assertIn(identity.get("processorArchitecture"), ("*", MANIFEST_ARCHITECTURE[self.args.windows]),
                      "processorArchitecture")
        levels = root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                              f"{ASM_V3}requestedExecutionLevel")
        self.assertEqual([(level.get("level"), level.get("uiAccess")) for level in levels], [("asInvoker", "false")])
        systems = [os.get("Id") for os in root.findall(f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/"
                                                       f"{COMPATIBILITY}supportedOS")]
        self.assertEqual(sorted(systems), sorted(SUPPORTED_OS))


if __name__ == "__main__":
    quiztest.main(quiztest.add_release_arguments, runs_program=False)
