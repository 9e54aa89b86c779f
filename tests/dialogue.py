"""What the quiz must say and how it judges, written apart from the program and from how
a test runs it: the dialogue's layout, the right answers, the judging of any input and
the grade. The texts themselves come from the hand-written transcript in data/."""

import pathlib

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data"
# The hand-written transcript of one run, which holds every text of the dialogue.
TEXTS_FROM = "tests/data/transcript.out"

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
# What Notepad's "UTF-8" saves in front of a file's text, which the quiz skips at the very start.
BYTE_ORDER_MARK = b"\xef\xbb\xbf"
# What Notepad's "Unicode" and "Unicode big endian" (and PowerShell 5.1's >) save in front:
# the answers after it are UTF-16, of that byte order.
UTF16_MARKS = {b"\xff\xfe": "little", b"\xfe\xff": "big"}
# A character outside ASCII, which is no key.
NOT_ASCII = None


def in_utf16(text, order):
    """`text` as a UTF-16 file of byte order `order` ("little", "big") holds it: the mark, then the
    units, a surrogate standing alone too."""
    mark = next(mark for mark, its_order in UTF16_MARKS.items() if its_order == order)
    return mark + text.encode(f"utf-16-{order[0]}e", "surrogatepass")


def one_per_line(answers, before=b""):
    """Input with each answer on a line of its own, `before` in front of each."""
    return b"".join(before + bytes([answer]) + b"\n" for answer in answers)


def question_start(number):
    """The index of the first line of question `number`, counted from 0."""
    return TITLE_LINES + number * LINES_PER_QUESTION


def transcript_lines():
    """The hand-written transcript of one run: its lines, without their line ends."""
    return (ROOT / TEXTS_FROM).read_bytes().split(b"\n")[:-1]


def answers(data, windows):
    """The answers that the quiz takes of `data`, in order: after a UTF-16 mark each character but
    whitespace (NOT_ASCII where outside ASCII; a unit cut short is none); else a UTF-8 mark at
    the very start skipped, each byte but whitespace, where Windows' text-mode input ends at
    Ctrl-Z."""
    order = UTF16_MARKS.get(data[:2])
    if order:
        units = [int.from_bytes(data[at:at + 2], order) for at in range(2, len(data) - 1, 2)]
        taken = []
        while units:
            unit = units.pop(0)
            if 0xD800 <= unit < 0xDC00 and units and 0xDC00 <= units[0] < 0xE000:
                units.pop(0)  # the second half of one character
            if unit >= 0x80:
                taken.append(NOT_ASCII)
            elif unit not in WHITESPACE:
                taken.append(unit)
        return taken
    data = data.removeprefix(BYTE_ORDER_MARK)
    if windows:
        data = data.split(CTRL_Z, 1)[0]
    return [byte for byte in data if byte not in WHITESPACE]


def expected_verdicts(data, windows):
    """The judging: each question takes the next answer (answers), wrong where there is none."""
    given = answers(data, windows)
    return "".join("C" if number < len(given) and given[number] == key else "I" for number, key in enumerate(KEYS))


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


# Where the tests hold what the verdicts and grade must be.
VERDICTS_FROM = "tests/dialogue.py (KEYS)"


def judged(line):
    """Whether the dialogue's `line` is a verdict or the grade, which follow from the answers."""
    return line in VERDICT_TEXT.values() or line.startswith(b"Grade = ")


def holder(line, number, verdicts_from=VERDICTS_FROM):
    """Where what the dialogue's `line`, its line `number` (from 1), must be is held, for a
    failure's first words: the file first, then the line in it. Lines past the dialogue are
    the pause's, and None numbers none of the dialogue (the echo of the keys typed)."""
    if number is None:
        return "the terminal's echo of the keys typed"
    if number > LINES:
        return f"the pause, after the dialogue's {LINES} lines"
    if judged(line):
        return f"{verdicts_from}: the dialogue's line {number}"
    # The transcript's lines are the dialogue's, one for one.
    return f"{TEXTS_FROM}: line {number}"


def first_difference(actual, expected, verdicts_from=VERDICTS_FROM, first_line=1):
    """Where the output `actual` first differs from `expected`, whose first line is the dialogue's
    line `first_line` (None: no line of it), for a failure message: first the file that holds the
    expected line (`verdicts_from` for a verdict or the grade), and the line there."""
    actual_lines, expected_lines = actual.split(b"\n"), expected.split(b"\n")
    for number, (got, wanted) in enumerate(zip(actual_lines, expected_lines)):
        if got != wanted:
            held = holder(wanted.rstrip(b"\r"), first_line and first_line + number, verdicts_from)
            cut = number == len(actual_lines) - 1 and wanted.startswith(got)
            return f"{held}: {'the output ends in ' if cut else ''}{got!r}, where {wanted!r} is expected"
    if actual == expected:
        return "the same output"
    more = actual_lines[len(expected_lines) - 1:]
    return f"{TEXTS_FROM}: after the {len(expected_lines) - 1} lines expected comes {more[:3]!r}"


def gives_no_answer_away(output, answers):
    """The quiz's own verdicts on the first `answers` answers in `output`: a document that shows
    those answers gives none away where they are all "Incorrect!"."""
    verdicts = [line for line in output.replace(b"\r", b"").split(b"\n") if line in (b"Correct!", b"Incorrect!")]
    return verdicts[:answers] == [b"Incorrect!"] * answers
