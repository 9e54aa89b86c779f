"""The release archive as CPack makes it, and the checksum file beside it."""

import hashlib
import pathlib
import subprocess
import tempfile
import zipfile

import quiztest

README_WIDTH = 72


class Archive(quiztest.TestCase):
    def test_archive_holds_the_program_and_its_readme_and_a_checksum(self):
        build = pathlib.Path(self.args.program).parent
        with tempfile.TemporaryDirectory() as scratch:
            archive, checksum = quiztest.make_archive(self, self.args.cpack, build, scratch)
            suffix = quiztest.SYSTEM_NAMES[self.args.windows]
            self.assertEqual(archive.name, f"{self.args.name}-{self.args.version}-{suffix}.zip")
            with zipfile.ZipFile(archive) as contents:
                self.assertEqual(sorted(contents.namelist()), ["README.txt", "quiz.exe"])
                self.assertEqual(contents.read("quiz.exe"), pathlib.Path(self.args.program).read_bytes())
                readme = contents.read("README.txt")
            self.assertTrue(readme.endswith(b"\r\n") and b"\n" not in readme.replace(b"\r\n", b""),
                            "README.txt has Windows line ends")
            self.check_readme(readme.decode("ascii"), archive.name)
            digest = hashlib.sha256(archive.read_bytes()).hexdigest()
            # The line `sha256sum -c` reads.
            self.assertEqual(checksum.read_text(encoding="ascii"), f"{digest}  {archive.name}\n")
            subprocess.run(["sha256sum", "--check", "--strict", checksum.name], cwd=scratch, check=True,
                           capture_output=True)

    def check_readme(self, readme, archive_name):
        """What the one document a downloader reads says of this very download."""
        lines = readme.split("\r\n")
        self.assertEqual([line for line in lines if len(line) > README_WIDTH], [], f"lines over {README_WIDTH} columns")
        self.assertNotRegex(readme, r"@\w+@|\$\{", "a placeholder left in README.txt")
        bits = quiztest.BITS[self.args.windows]
        self.assertIn(f"{self.args.version} for {bits}-bit Windows, from {archive_name}.", readme)
        self.assertIn(f"Get-FileHash {archive_name}\r\n", readme)


def add_arguments(parser):
    quiztest.add_release_arguments(parser)
    parser.add_argument("--cpack", required=True)


if __name__ == "__main__":
    quiztest.main(add_arguments, runs_program=False)
