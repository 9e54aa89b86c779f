"""The built program as a process, as a player meets it: without these a player would get a
dialogue that differs from the hand-written one (also where the environment names a locale
the machine lacks, as ssh from a Mac sends), an answer judged otherwise than the answer
table says (a byte order mark, as Notepad saves UTF-8, judged as three answers), a
dialogue cut short by a closed input, a status 0 for output that never arrived, or
another end than the README's in a pipe whose reader has gone. Random input is judged
against the small model of dialogue.py."""

import concurrent.futures
import os
import random
import re
import signal

import pytest

import dialogue
import tools

RANDOM_RUNS = int(os.environ.get("QUIZ_RANDOM_RUNS", "1000"))
RANDOM_SEED = int(os.environ.get("QUIZ_RANDOM_SEED", "20261214"))
LETTERS = b"abcdABCD"


def unescape(text):
    """Python's byte escapes (\\n, \\x00) in `text`, as the bytes they stand for."""
    return text.encode("ascii").decode("unicode_escape").encode("latin-1")


CHOICES = "abcd"


def table_input(text):
    """A row's input: {key1} to {key5} and {keys} are the right answers, {KEY1}, {KEYS} their
    capitals; {key1+1} or {keys+2} the choices one or two after them (after d comes a again).
    "UTF-16 LE: " or "UTF-16 BE: " in front: the text after it in UTF-16, after its mark."""

    def key(match):
        keys = dialogue.KEYS.decode("ascii")
        chosen = keys if match[2] in ("s", "S") else keys[int(match[2]) - 1]
        after = int(match[3] or 0)
        chosen = "".join(CHOICES[(CHOICES.index(letter) + after) % len(CHOICES)] for letter in chosen)
        return chosen.upper() if match[1] == "KEY" else chosen

    text = re.sub(r"\{(key|KEY)([1-5]|s|S)(?:\+([1-3]))?\}", key, text)
    encoded = re.fullmatch(r"UTF-16 ([LB]E): (.*)", text)
    if encoded:
        order = {"LE": "little", "BE": "big"}[encoded[1]]
        return dialogue.in_utf16(encoded[2].encode("ascii").decode("unicode_escape"), order)
    return unescape(text)


ANSWER_TABLE = "tests/data/answers.txt"


def answer_table():
    """Rows of answers.txt: name, input, verdicts, grade, the Windows verdicts and grade where
    given, and the row's line in the file."""
    rows = []
    lines = (tools.ROOT / ANSWER_TABLE).read_text(encoding="ascii").splitlines()
    for number, line in enumerate(lines, 1):
        if line.strip() and not line.startswith("#"):
            name, data, verdicts, grade, windows = (field.strip() for field in line.split("|"))
            rows.append((name, table_input(data), verdicts, int(grade), windows, number))
    return rows


def random_input(rng, windows):
    """Random bytes (random_bytes), now and then after a byte order mark or the start of one,
    or UTF-16 (random_utf16)."""
    if rng.random() < 0.15:
        return random_utf16(rng)
    data = random_bytes(rng, windows)
    if rng.random() < 0.1:
        data = dialogue.BYTE_ORDER_MARK[:rng.randrange(1, 4)] + data
    return data


def random_utf16(rng):
    """A UTF-16 mark of either order, now and then cut short, then units: letters, whitespace,
    surrogates alone and in pairs, units of every value and those whose low byte is a key's,
    which the end may cut within."""
    mark = rng.choice(list(dialogue.UTF16_MARKS))
    order = dialogue.UTF16_MARKS[mark]
    if rng.random() < 0.1:
        mark = mark[:1]
    pools = [LETTERS + dialogue.KEYS * 3, dialogue.WHITESPACE, [0xD83D, 0xDE00],
             [0x100 * rng.randrange(1, 256) + key for key in dialogue.KEYS]]
    units = [rng.choice(rng.choice(pools)) if rng.random() < 0.8 else rng.randrange(0x10000)
             for _ in range(rng.choice([0, 3, 6, 10, rng.randrange(40)]))]
    data = mark + b"".join(unit.to_bytes(2, order) for unit in units)
    return data[:-1] if data and rng.random() < 0.1 else data


def random_bytes(rng, windows):
    """Plain random bytes, whitespace- or letter-heavy bytes, or answer-like lines, which for
    Windows most often end in CR LF and hold a Ctrl-Z: what its text-mode input treats otherwise."""
    mix = rng.randrange(4)
    if mix == 3 or (windows and rng.random() < 0.5):
        tokens = [bytes([key if rng.random() < 0.7 else rng.choice(LETTERS + bytes([rng.randrange(256)]))])
                  for key in dialogue.KEYS[: rng.randrange(0, 6)]]
        tokens += [rng.randbytes(rng.randrange(3)) for _ in range(rng.randrange(2))]
        blanks = dialogue.WHITESPACE + (b"\r\n" * 4 if windows else b"")
        data = b"".join(bytes(rng.choices(blanks, k=rng.randrange(3))) + token for token in tokens)
        if windows and data and rng.random() < 0.5:
            at = rng.randrange(len(data) + 1)
            data = data[:at] + dialogue.CTRL_Z + data[at:]
        return data
    length = rng.choice([0, 1, 2, 5, 10, rng.randrange(0, 64), rng.randrange(0, 4096)])
    if mix == 0:
        return rng.randbytes(length)
    pool = dialogue.WHITESPACE if mix == 1 else LETTERS
    return bytes(rng.choice(pool) if rng.random() < 0.8 else rng.randrange(256) for _ in range(length))



# What a login may bring: nothing of the locale, or names of locales this machine lacks.
ENVIRONMENTS = {
    "as it is": {},
    "ssh from a Mac": {"LC_CTYPE": "UTF-8"},
    "a LANG the machine lacks": {"LANG": "xx_XX.UTF-8"},
    "an LC_ALL the machine lacks": {"LC_ALL": "xx_XX.ISO-8859-15", "LANG": "yy_YY"},
}


@pytest.mark.parametrize("changes", ENVIRONMENTS.values(), ids=ENVIRONMENTS)
def test_a_whole_run_with_answers_from_a_file_is_the_hand_written_transcript(target, changes):
    with open(dialogue.DATA / "transcript.in", "rb") as answers:
        done = target.run(stdin=answers, env={**os.environ, **changes})
    if target.windows:
        # Wine's font library warns of a locale name it cannot read, in every Wine process
        # (`cmd /c exit` too): Wine's own words, which Windows has no counterpart of.
        done.stderr = re.sub(rb"(?m)^Fontconfig warning: .*\n", b"", done.stderr)
    target.assert_dialogue(done, dialogue.transcript_lines(), verdicts_from=dialogue.TEXTS_FROM)


ROWS = answer_table()


@pytest.mark.parametrize("name, data, verdicts, grade, windows, line", ROWS, ids=[row[0] for row in ROWS])
def test_the_answer_table(target, name, data, verdicts, grade, windows, line):
    if target.windows and windows:
        verdicts, grade = windows.split()
    target.assert_dialogue(target.run(data), dialogue.expected_lines(verdicts, int(grade)),
                           verdicts_from=f"{dialogue.VERDICTS_FROM}, or {ANSWER_TABLE} line {line} (its row)")


def test_random_input_follows_the_model(target):
    print(f"seed {RANDOM_SEED}, {RANDOM_RUNS} runs (QUIZ_RANDOM_SEED, QUIZ_RANDOM_RUNS to change)")
    assert RANDOM_RUNS > 0, "QUIZ_RANDOM_RUNS: no random run would be checked"
    rng = random.Random(RANDOM_SEED)
    inputs = [random_input(rng, target.windows) for _ in range(RANDOM_RUNS)]
    # A run mostly waits (under Wine, on its wineserver): several a core keep the cores busy.
    # No more than 16 at once: the one wineserver holds a dozen or more files for each run, and
    # past its limit of open files (1024 by default) Wine fails to load its DLLs.
    with concurrent.futures.ThreadPoolExecutor(min(4 * len(os.sched_getaffinity(0)), 16)) as pool:
        for number, (data, done) in enumerate(zip(inputs, pool.map(target.run, inputs))):
            verdicts = dialogue.expected_verdicts(data, target.windows)
            lines = dialogue.expected_lines(verdicts, dialogue.grade_for(verdicts))
            expected = target.output(lines)
            right = done.stdout == expected and (done.returncode, done.stderr) == (0, b"")  # not in the assert
            assert right, f"{dialogue.first_difference(done.stdout, expected)}; run {number}, input {data!r}, " \
                f"verdicts {verdicts} expected; {tools.outcome(done)}"


@pytest.mark.parametrize("how", ["a full device", "a closed stream", "a pipe whose reader has gone"])
def test_output_that_cannot_be_written_ends_in_status_1(target, how):
    """Or, into a pipe whose reader has gone, natively by SIGPIPE, as other programs end (`quiz | head -1`)."""
    reader, writer = os.pipe()
    os.close(reader)
    try:
        with open("/dev/full", "wb") as full:
            output = {"a full device": {"stdout": full},
                      "a closed stream": {"stdout": None, "preexec_fn": lambda: os.close(1)},
                      "a pipe whose reader has gone": {"stdout": writer}}[how]
            done = target.run(dialogue.KEYS + b"\n", **output)
    finally:
        os.close(writer)
    if how == "a pipe whose reader has gone" and not target.windows:
        assert (done.returncode, done.stderr) == (-signal.SIGPIPE, b""), tools.outcome(done)
    else:
        assert (done.returncode, done.stderr) == (1, dialogue.WRITE_FAILURE + target.eol), tools.outcome(done)


def test_closed_input_gives_the_whole_dialogue_and_grade_0(target):
    done = target.run(stdin=None, preexec_fn=lambda: os.close(0))
    target.assert_dialogue(done, dialogue.expected_lines("IIIII", 0))
