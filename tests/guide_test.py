"""The Windows guide's commands for answers from a file, as written, typed at a command prompt
and in PowerShell, through Wine's command processor, with the guide's own example file:
without this a Windows user following the guide would get an error, or a result.txt that
is not the dialogue. The guide and quiz.exe are the build's, which the archive holds."""

import pathlib
import shlex
import shutil
import subprocess
import tempfile

import dialogue
import documents
import quiztest


def powershell_words(line):
    """The words PowerShell starts a program with, for a line with no variables in it. It refuses
    a bare < and takes a bare > or | as its own, so only quoted ones reach the program."""
    lexer = shlex.shlex(line, posix=True, punctuation_chars="<>|")
    lexer.whitespace_split = True
    words = list(lexer)
    if any(set(word) <= set("<>|") for word in words):
        raise AssertionError(f"PowerShell would not pass {line!r} as it stands to the program")
    return words


# The guide's section that gives a command: how the shell it is typed into starts it.
GUIDE_COMMANDS = {
    "6. Answers from a file": lambda line: ["cmd", "/c", line],  # typed at a command prompt
    "PowerShell": powershell_words,
}


# The guide's section with the example of answers.txt.
GUIDE_ANSWERS = "5. Making answers.txt"


class Guide(quiztest.TestCase):
    def test_the_guides_commands_for_answers_from_a_file(self):
        build = pathlib.Path(self.args.program).parent
        guide = documents.Document((build / "README.txt").read_bytes().decode("ascii"), markdown=False)
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        folder = pathlib.Path(folder.name)
        shutil.copy(build / "quiz.exe", folder)
        # The guide's example, as Notepad saves it.
        example = guide.section(GUIDE_ANSWERS).block()
        self.assertEqual(len(example), dialogue.QUESTIONS, f"the example answers every question: {example}")
        answers = "".join(f"{line}\r\n" for line in example).encode("ascii")
        verdicts = dialogue.expected_verdicts(answers, self.target.windows)
        expected = self.target.output(dialogue.expected_lines(verdicts, dialogue.grade_for(verdicts)))
        for heading, command in GUIDE_COMMANDS.items():
            line = guide.section(heading).block()[0]
            with self.subTest(heading, line=line):
                # Twice in one folder, as a player trying again does: the second result.txt
                # holds the second run's dialogue alone, whatever the first one wrote.
                for data in (dialogue.KEYS + b"\r\n", answers):
                    (folder / "answers.txt").write_bytes(data)
                    done = quiztest.run_captured([*self.target.launcher, *command(line)], cwd=folder,
                                                 stdin=subprocess.DEVNULL)
                    self.assertClean(done)
                result = (folder / "result.txt").read_bytes()
                self.assertEqual(result.decode("ascii", errors="replace"), expected.decode("ascii"))
                self.assertGivesNoAnswerAway(result, len(example), "the guide")


if __name__ == "__main__":
    quiztest.main()
