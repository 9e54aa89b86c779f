"""The README's line with CMake's usual commands, no presets, as written, in a copy of the
source without Python where the host allows: it builds and starts the quiz with the
generator CMake picks by default, which is make's. Without it a newcomer who knows CMake
but not presets would meet a build that needs the test tools, or no build at all."""

import documents
import first_command_test
import quiztest


@quiztest.needs("make")
class UsualCommands(first_command_test.ReadmeBuild):
    def test_build_and_start_the_quiz_without_the_test_tools(self):
        command = documents.README.command("cmake -B build ")
        self.assertBuildsAndStartsTheQuiz(command, self.copy_source())


if __name__ == "__main__":
    quiztest.main(runs_program=False)
