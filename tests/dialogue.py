"""What the quiz must say and how it judges, written apart from the program and from how
a test runs it: the dialogue's layout, the right answers, the judging of any input and
the grade. The texts themselves come from the hand-written transcript in data/."""

import pathlib

DATA = pathlib.Path(__file__).resolve().parent / "data"

# The right answers to questions 1 to 5: the one place the tests hold them.
KEYS = b"dabdb"

# The layout: a title and an empty line, ten lines a question, then the grade.
TITLE_LINES = 2
QUESTIONS = len(KEYS)
LINES_PER_QUESTION = 10
# Within a question: prompt, empty, four choices and empty come before its answer is read.
READ_AFTER_LINE = 7
VERDICT_IN_QUESTION = 8
GRADE_LINE = TITLE_LINES + QUESTIONS * LINES_PER_QUESTION
# The grade line and its empty line end it.
LINES = GRADE_LINE + 2
VERDICT_TEXT = {"C": b"Correct!", "I": b"Incorrect!"}
# Standard error's one line, where standard output could not be written.
WRITE_FAILURE = b"quiz: standard output could not be written"
POINTS = 20

# What the reads skip before an answer, and what ends a Windows console's input in text mode.
WHITESPACE = b" \t\n\v\f\r"
CTRL_Z = b"\x1a"


def one_per_line(answers, before=b""):
    """Input with each answer on a line of its own, `before` in front of each."""
    return b"".join(before + bytes([answer]) + b"\n" for answer in answers)


def question_start(number):
    """The index of the first line of question `number`, counted from 0."""
    return TITLE_LINES + number * LINES_PER_QUESTION


def transcript_lines():
    """The hand-written transcript of one run: its lines, without their line ends."""
    return (DATA / "transcript.out").read_bytes().split(b"\n")[:-1]


def expected_verdicts(data, windows):
    """The judging: skip the blanks, take one byte; once the input has ended this question
    and every later one is wrong. Windows' text-mode input ends at Ctrl-Z."""
    if windows:
        data = data.split(CTRL_Z, 1)[0]
    verdicts = ""
    position = 0
    for key in KEYS:
        while position < len(data) and data[position] in WHITESPACE:
            position += 1
        if position < len(data) and data[position] == key:
            verdicts += "C"
        else:
            verdicts += "I"
        position += 1
    return verdicts


def grade_for(verdicts):
    """The grade of a run with `verdicts`: 20 points for each C."""
    return POINTS * verdicts.count("C")


def expected_lines(verdicts, grade):
    """The transcript's lines with the verdicts and grade of another run put in."""
    lines = transcript_lines()[:LINES]
    for number, verdict in enumerate(verdicts):
        lines[question_start(number) + VERDICT_IN_QUESTION] = VERDICT_TEXT[verdict]
    lines[GRADE_LINE] = b"Grade = " + str(grade).encode()
    return lines


def all_right_lines():
    """The dialogue of a run that answers KEYS."""
    return expected_lines("C" * QUESTIONS, POINTS * QUESTIONS)


# Where the tests hold what each line of the dialogue must be: the texts, and the verdicts and grade.
TEXTS_FROM = "tests/data/transcript.out"
VERDICTS_FROM = "tests/dialogue.py (KEYS)"


def holder(line, verdicts_from=VERDICTS_FROM):
    """The file that holds what the dialogue's `line` must be, for a failure's first words."""
    if line in VERDICT_TEXT.values() or line.startswith(b"Grade = "):
        return verdicts_from
    return TEXTS_FROM


def first_difference(actual, expected, verdicts_from=VERDICTS_FROM):
    """Where the output `actual` first differs from `expected`, by line, for a failure message:
    first the file that holds the expected line (`verdicts_from` for a verdict or the grade)."""
    actual_lines, expected_lines = actual.split(b"\n"), expected.split(b"\n")
    for number, (got, wanted) in enumerate(zip(actual_lines, expected_lines), 1):
        if got != wanted:
            cut = number == len(actual_lines) and wanted.startswith(got)
            where = f"the output ends in line {number}" if cut else f"line {number}"
            held = holder(wanted.rstrip(b"\r"), verdicts_from)
            return f"{held}: {where}: {got!r}, where {wanted!r} is expected"
    if actual == expected:
        return "the same output"
    more = actual_lines[len(expected_lines) - 1:]
    return f"{TEXTS_FROM}: after the {len(expected_lines) - 1} lines expected comes {more[:3]!r}"


def gives_no_answer_away(output, answers):
    """The quiz's own verdicts on the first `answers` answers in `output`: a document that shows
    those answers gives none away where they are all "Incorrect!"."""
    verdicts = [line for line in output.replace(b"\r", b"").split(b"\n") if line in (b"Correct!", b"Incorrect!")]
    return verdicts[:answers] == [b"Incorrect!"] * answers
