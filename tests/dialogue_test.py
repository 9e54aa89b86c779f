"""The built program as a process, as a player meets it: without these a player would get a
dialogue that differs from the hand-written one, an answer judged otherwise than the answer
table says, a rule of the players' documents that the program does not keep, or a
dialogue cut short by a closed input, or a status 0 for output that never arrived.
Random input is judged against the small model of dialogue.py."""

import concurrent.futures
import os
import pathlib
import random
import re

import dialogue
import documents
import quiztest

RANDOM_RUNS = int(os.environ.get("QUIZ_RANDOM_RUNS", "1000"))
RANDOM_SEED = int(os.environ.get("QUIZ_RANDOM_SEED", "20261214"))
LETTERS = b"abcdABCD"


def unescape(text):
    """Python's byte escapes (\\n, \\x00) in `text`, as the bytes they stand for."""
    return text.encode("ascii").decode("unicode_escape").encode("latin-1")


def table_input(text):
    """A row's input: {key1} to {key5} and {keys} are the right answers, {KEY1}, {KEYS} their capitals."""

    def key(match):
        keys = dialogue.KEYS.decode("ascii")
        chosen = keys if match[2] in ("s", "S") else keys[int(match[2]) - 1]
        return chosen.upper() if match[1] == "KEY" else chosen

    return unescape(re.sub(r"\{(key|KEY)([1-5]|s|S)\}", key, text))


def answer_table():
    """Rows of answers.txt: name, input, verdicts, grade, and the Windows verdicts and grade where given."""
    rows = []
    for line in (dialogue.DATA / "answers.txt").read_text(encoding="ascii").splitlines():
        if line.strip() and not line.startswith("#"):
            name, data, verdicts, grade, windows = (field.strip() for field in line.split("|"))
            rows.append((name, table_input(data), verdicts, int(grade), windows))
    return rows


# The rules that the players' documents state, each as the words that state it there (README.md
# for the Linux program, the archive's README.txt for Windows), an input and its verdicts.
RULES = {
    "right answers are lowercase letters": (
        {"README.md": "Answers are the lowercase letters `a` to `d`", "README.txt": "Type one lowercase letter."},
        dialogue.one_per_line, lambda keys: "CCCCC"),
    "capitals are wrong": (
        {"README.md": "capitals included, is wrong", "README.txt": "Capitals (A to D) count as wrong answers"},
        lambda keys: dialogue.one_per_line(keys.upper()), lambda keys: "IIIII"),
    "any other character is wrong": (
        {"README.md": "anything else, capitals included, is wrong", "README.txt": "as does any other character"},
        lambda keys: b"e\n!\n5\nz\n~\n", lambda keys: "IIIII"),
    "blanks and empty lines before an answer are skipped": (
        {"README.md": "Blanks and empty lines before an answer are skipped",
         "README.txt": "Blanks and empty lines before an answer are skipped"},
        lambda keys: dialogue.one_per_line(keys, before=b"\n \t\n  "), lambda keys: "CCCCC"),
    "abc answers three questions at once": (
        {"README.md": "a line such as `abc` answers three questions at once",
         "README.txt": "typing abc answers three questions at once"},
        lambda keys: b"abc\n" + dialogue.one_per_line(keys[3:]),
        lambda keys: "".join("C" if a == k else "I" for a, k in zip(b"abc", keys)) + "CC"),
}


def random_input(rng, windows):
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


class Dialogue(quiztest.TestCase):
    def test_a_whole_run_with_answers_from_a_file_is_the_hand_written_transcript(self):
        with open(dialogue.DATA / "transcript.in", "rb") as answers:
            done = self.target.run(stdin=answers)
        self.assertEnded(done)
        self.assertEqual(done.stdout.decode("ascii", errors="replace"),
                         self.target.output(dialogue.transcript_lines()).decode("ascii"), quiztest.outcome(done))
        self.assertClean(done)

    def test_the_answer_table(self):
        rows = answer_table()
        self.assertTrue(rows, "the answer table is empty")
        for name, data, verdicts, grade, windows in rows:
            if self.target.windows and windows:
                verdicts, grade = windows.split()
                grade = int(grade)
            with self.subTest(name, input=data):
                self.assertDialogue(self.target.run(data), dialogue.expected_lines(verdicts, grade))

    def test_the_rules_the_players_documents_state(self):
        document = (pathlib.Path(self.target.program).with_name("README.txt") if self.target.windows
                    else documents.ROOT / "README.md")
        text = " ".join(documents.Document.read(document).text().split())
        for name, (words, data, verdicts) in RULES.items():
            with self.subTest(name):
                self.assertIn(words[document.name], text, f"{document.name} no longer says so: change this table too")
                judged = verdicts(dialogue.KEYS)
                self.assertDialogue(self.target.run(data(dialogue.KEYS)),
                                    dialogue.expected_lines(judged, dialogue.grade_for(judged)))

    def test_random_input_follows_the_model(self):
        print(f"seed {RANDOM_SEED}, {RANDOM_RUNS} runs (QUIZ_RANDOM_SEED, QUIZ_RANDOM_RUNS to change)")
        self.assertGreater(RANDOM_RUNS, 0, "QUIZ_RANDOM_RUNS: no random run would be checked")
        rng = random.Random(RANDOM_SEED)
        inputs = [random_input(rng, self.target.windows) for _ in range(RANDOM_RUNS)]
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 1) as pool:
            for number, (data, done) in enumerate(zip(inputs, pool.map(self.target.run, inputs))):
                verdicts = dialogue.expected_verdicts(data, self.target.windows)
                with self.subTest(run=number, input=data, verdicts=verdicts):
                    self.assertDialogue(done, dialogue.expected_lines(verdicts, dialogue.grade_for(verdicts)))

    def test_output_that_cannot_be_written_ends_in_status_1(self):
        with open("/dev/full", "wb") as full:
            cases = {"full device": {"stdout": full}, "closed": {"stdout": None, "preexec_fn": lambda: os.close(1)}}
            for name, how in cases.items():
                with self.subTest(name):
                    done = self.target.run(dialogue.KEYS + b"\n", **how)
                    self.assertEqual((done.returncode, done.stderr), (1, dialogue.WRITE_FAILURE + self.target.eol))

    def test_closed_input_gives_the_whole_dialogue_and_grade_0(self):
        done = self.target.run(stdin=None, preexec_fn=lambda: os.close(0))
        self.assertDialogue(done, dialogue.expected_lines("IIIII", 0))


if __name__ == "__main__":
    quiztest.main()
