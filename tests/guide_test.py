"""The Windows guide's commands for answers from a file, as written, typed at a command prompt
and in PowerShell, through Wine's command processor, with the guide's own example file:
without this a Windows user following the guide would get an error, a result.txt that is
not the dialogue of the answers in answers.txt, or an example that gives answers away.
And a program run after quiz.exe in the same command prompt would show its text otherwise
if quiz.exe left the console's code pages changed. The guide and quiz.exe are the build's,
which the archive holds."""

import pathlib
import shlex
import shutil
import subprocess

import pytest

import dialogue
import documents
import tools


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
    "4. Answers from a file": lambda line: ["cmd", "/c", line],  # typed at a command prompt
    "PowerShell": powershell_words,
}

# The guide's section with the example of answers.txt.
GUIDE_ANSWERS = "3. Making answers.txt"


@pytest.fixture
def guide(option):
    build = pathlib.Path(option("program")).parent
    return documents.Document((build / "README.txt").read_bytes().decode("ascii"), markdown=False)


@pytest.mark.parametrize("heading", GUIDE_COMMANDS)
def test_the_guides_commands_for_answers_from_a_file(target, guide, scratch, heading):
    shutil.copy(target.program, scratch)
    # The guide's example, as Notepad saves it.
    example = guide.section(GUIDE_ANSWERS).block()
    assert len(example) == dialogue.QUESTIONS, f"the example answers every question: {example}"
    line = guide.section(heading).block()[0]
    # The right answers first, in each encoding that Notepad offers: ANSI, UTF-8 (with a byte
    # order mark), and UTF-16 of either byte order (PowerShell's > writes the first), then the
    # example, in one folder, as a player trying again does: each result.txt holds its own
    # run's dialogue alone, so a command that does not read answers.txt, or that adds to
    # result.txt, gives another.
    right = b"".join(bytes([key]) + b"\r\n" for key in dialogue.KEYS)
    utf16 = [dialogue.in_utf16(right.decode("ascii"), order) for order in dialogue.UTF16_MARKS.values()]
    for answers in (right, dialogue.BYTE_ORDER_MARK + right, *utf16,
                    "".join(f"{answer}\r\n" for answer in example).encode("ascii")):
        (scratch / "answers.txt").write_bytes(answers)
        done = tools.run([*target.launcher, *GUIDE_COMMANDS[heading](line)], cwd=scratch, stdin=subprocess.DEVNULL)
        assert (done.returncode, done.stderr) == (0, b""), tools.outcome(done)
        verdicts = dialogue.expected_verdicts(answers, target.windows)
        expected = target.output(dialogue.expected_lines(verdicts, dialogue.grade_for(verdicts)))
        result = (scratch / "result.txt").read_bytes()
        assert result.decode("ascii", "replace") == expected.decode("ascii"), f"{line} with {answers!r}"
    assert dialogue.gives_no_answer_away(result, len(example)), \
        "packaging/README-windows.txt: the example of answers.txt gives an answer away"


