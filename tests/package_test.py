"""The release archive: made by CPack, unpacked, and its program put through a whole quiz.

--program names the built program; the archive's own copy is the one that runs.
"""

import pathlib
import shutil
import subprocess
import tempfile
import zipfile

import quiztest
from transcript_test import check_transcript


class Package(quiztest.TestCase):
    def test_archive_holds_a_program_that_runs_a_whole_quiz(self):
        build = pathlib.Path(self.args.program).parent
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            subprocess.run([self.args.cpack, "--config", build / "CPackConfig.cmake", "-B", scratch / "out"],
                           check=True, capture_output=True)
            archives = list((scratch / "out").glob("*.zip"))
            self.assertEqual(len(archives), 1, archives)
            with zipfile.ZipFile(archives[0]) as archive:
                self.assertEqual(sorted(archive.namelist()), ["README.txt", "quiz.exe"])
                archive.extractall(scratch / "unpacked")
            unpacked = quiztest.Target(str(scratch / "unpacked" / "quiz.exe"), self.target.launcher,
                                       self.target.windows)
            check_transcript(self, unpacked)
            self.assertIn(b"\r\n", (scratch / "unpacked" / "README.txt").read_bytes())


if __name__ == "__main__":
    quiztest.main(lambda parser: parser.add_argument("--cpack", default=shutil.which("cpack")))
