"""The release archive unpacked, and its own copy of the program put through a whole quiz."""

import pathlib
import tempfile
import zipfile

import quiztest
from archive_test import make_archive
from transcript_test import check_transcript


class Package(quiztest.TestCase):
    def test_unpacked_program_runs_a_whole_quiz(self):
        build = pathlib.Path(self.args.program).parent
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            archive, _ = make_archive(self, self.args.cpack, build, scratch / "out")
            with zipfile.ZipFile(archive) as contents:
                contents.extractall(scratch / "unpacked")
            unpacked = quiztest.Target(str(scratch / "unpacked" / "quiz.exe"), self.target.launcher,
                                       self.target.windows)
            check_transcript(self, unpacked)


if __name__ == "__main__":
    quiztest.main(lambda parser: parser.add_argument("--cpack", required=True))
