"""The release archive unpacked, and its own copy of the program put through a whole quiz."""

import pathlib
import tempfile

import quiztest


class Package(quiztest.TestCase):
    def test_unpacked_program_runs_a_whole_quiz(self):
        build = pathlib.Path(self.args.program).parent
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            archive, _ = self.make_archive(build, scratch / "out")
            unpacked = quiztest.unpack(archive, scratch / "unpacked")
            quiztest.check_transcript(self, quiztest.Target(str(unpacked / "quiz.exe"), self.target.launcher,
                                                            self.target.windows))


if __name__ == "__main__":
    quiztest.main()
