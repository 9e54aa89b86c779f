"""The Windows program as a file: a stripped 32-bit console executable needing only system DLLs."""

import re
import subprocess

import quiztest

SYSTEM_DLLS = ["KERNEL32.dll", "msvcrt.dll"]


class Executable(quiztest.TestCase):
    def objdump(self, flag):
        return subprocess.run([self.args.objdump, flag, self.target.program], capture_output=True, text=True,
                              check=True).stdout

    def test_pe32_console_program_for_i386(self):
        headers = self.objdump("-p")
        self.assertIn("file format pei-i386", headers)
        self.assertRegex(headers, r"Magic\s+010b\s+\(PE32\)")
        self.assertRegex(headers, r"Subsystem\s+00000003\s+\(Windows CUI\)")

    def test_imports_only_system_dlls(self):
        self.assertEqual(sorted(re.findall(r"DLL Name: (\S+)", self.objdump("-p"))), SYSTEM_DLLS)

    def test_stripped(self):
        self.assertIn("no symbols", self.objdump("-t"))


if __name__ == "__main__":
    quiztest.main(lambda parser: parser.add_argument("--objdump", default="i686-w64-mingw32-objdump"))
