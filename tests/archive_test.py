"""The release archive as CPack makes it, and the checksum file beside it."""

import hashlib
import pathlib
import re
import tempfile
import zipfile

import quiztest

# The guide is written to 70 columns, which any console window shows whole.
README_WIDTH = 70


class Archive(quiztest.TestCase):
    def test_archive_holds_the_program_and_its_readme_and_a_checksum(self):
        build = pathlib.Path(self.args.program).parent
        with tempfile.TemporaryDirectory() as scratch:
            archive, checksum = self.make_archive(build, scratch)
            suffix = quiztest.SYSTEM_NAMES[self.args.windows]
            self.assertEqual(archive.name, f"{self.args.name}-{self.args.version}-{suffix}.zip")
            with zipfile.ZipFile(archive) as contents:
                self.assertEqual(sorted(contents.namelist()), ["LICENSE.txt", "README.txt", "quiz.exe"])
                self.assertEqual(contents.read("quiz.exe"), pathlib.Path(self.args.program).read_bytes())
                readme = contents.read("README.txt")
                licence = contents.read("LICENSE.txt")
            for name, text in (("README.txt", readme), ("LICENSE.txt", licence)):
                self.assertTrue(text.endswith(b"\r\n") and b"\n" not in text.replace(b"\r\n", b""),
                                f"{name} has Windows line ends")
            self.assertEqual(licence.replace(b"\r\n", b"\n"), (quiztest.TESTS.parent / "LICENSE").read_bytes())
            self.check_readme(readme.decode("ascii"), archive.name)
            digest = hashlib.sha256(archive.read_bytes()).hexdigest()
            # The line `sha256sum -c` reads.
            self.assertEqual(checksum.read_text(encoding="ascii"), f"{digest}  {archive.name}\n")
            self.check_readmes_checksum_command(archive)

    def check_readmes_checksum_command(self, archive):
        """The README's check of a download, as written, in the folder of this archive and its
        checksum file: it passes them, and fails once the archive is changed. The README names
        one of the two archives; the other's build checks only that it names a released one."""
        line = quiztest.readme_command("sha256sum ")
        self.assertIn(line.rsplit(" ", 1)[1], [f"{name}.sha256" for name in self.release_names()], line)
        if archive.name not in line:
            return
        self.assertRuns(["sh", "-c", line], cwd=archive.parent)
        with archive.open("ab") as changed:
            changed.write(b"\0")
        done = quiztest.run_captured(["sh", "-c", line], cwd=archive.parent)
        self.assertNotEqual(done.returncode, 0, f"{line} passed a changed archive: {done.stdout!r}")

    def release_names(self):
        """The archives of this version, each with the word size of the program it holds."""
        return {f"{self.args.name}-{self.args.version}-{quiztest.SYSTEM_NAMES[arch]}.zip": bits
                for arch, bits in quiztest.BITS.items()}

    def check_readme(self, readme, archive_name):
        """What the one document a downloader reads says of this very download."""
        lines = readme.split("\r\n")
        self.assertEqual([line for line in lines if len(line) > README_WIDTH], [], f"lines over {README_WIDTH} columns")
        self.assertNotRegex(readme, r"@\w+@|\$\{", "a placeholder left in README.txt")
        bits = quiztest.BITS[self.args.windows]
        self.assertIn(f"{self.args.version} for {bits}-bit Windows, from {archive_name}.", readme)
        # PowerShell is not here to run it: the line must at least name this very archive.
        self.assertIn(f"\r\n    (Get-FileHash {archive_name}).Hash -in -split(gc *.sha256)\r\n", readme)
        self.check_release_names(readme, archive_name)

    def check_release_names(self, readme, archive_name):
        """Every file it names is one that is released, and each archive is told in its own role."""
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


if __name__ == "__main__":
    quiztest.main(quiztest.add_release_arguments, runs_program=False)
