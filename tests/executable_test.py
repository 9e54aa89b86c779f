"""The Windows program as a file: a stripped console executable for its architecture that
needs only system DLLs, with the version details and manifest that Windows shows."""

import pathlib
import xml.etree.ElementTree as ET

import quiztest

SYSTEM_DLLS = ["KERNEL32.dll", "msvcrt.dll"]
# The PE format's own numbers: the machine, the optional header's magic (PE32, PE32+),
# the console subsystem and the manifest's resource type.
MACHINE = {"x86": 0x014C, "x64": 0x8664}
MAGIC = {"x86": 0x010B, "x64": 0x020B}
# The manifest's processorArchitecture that fits each machine; "*" fits any.
MANIFEST_ARCHITECTURE = {"x86": "x86", "x64": "amd64"}
CONSOLE_SUBSYSTEM = 3
RT_MANIFEST = 24
# The compatibility identifiers of Windows 7, 8, 8.1, and 10 and 11 (which share one).
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
# The language and code page of the version strings: US English, Unicode.
US_ENGLISH = 0x0409
UNICODE = 1200
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"


class Executable(quiztest.TestCase):
    @classmethod
    def setUpClass(cls):
        import pefile  # only once main() has found it, or its skip could not name the package

        cls.pe = pefile.PE(cls.args.program)

    def test_console_program_for_its_architecture(self):
        arch = self.args.windows
        self.assertEqual(self.pe.FILE_HEADER.Machine, MACHINE[arch])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Magic, MAGIC[arch])
        self.assertEqual(self.pe.OPTIONAL_HEADER.Subsystem, CONSOLE_SUBSYSTEM)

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

    def test_manifest_runs_as_invoker_on_windows_7_to_11(self):
        manifests = list(self.manifests())
        self.assertEqual([number for number, _ in manifests], [1], "one manifest, for the process")
        configured = pathlib.Path(self.args.program).with_name("quiz.exe.manifest").read_bytes()
        self.assertEqual(manifests[0][1], configured, "the manifest in quiz.exe is the one the build configured")
        root = ET.fromstring(manifests[0][1])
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
    quiztest.main(quiztest.add_release_arguments, runs_program=False, needs=["pefile"])
