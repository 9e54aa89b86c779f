"""The answer table: each input's verdicts and grade, run through the program."""

import dialogue
import quiztest


def unescape(text):
    """Python's byte escapes (\\n, \\x00) in `text`, as the bytes they stand for."""
    return text.encode("ascii").decode("unicode_escape").encode("latin-1")


def load_cases():
    """Rows of answers.txt: name | input | verdicts | grade | Windows verdicts and grade."""
    cases = []
    for row in (dialogue.DATA / "answers.txt").read_text(encoding="ascii").splitlines():
        if not row.strip() or row.startswith("#"):
            continue
        name, data, verdicts, grade, windows = (field.strip() for field in row.split("|"))
        cases.append((name, unescape(data), verdicts, int(grade), windows))
    return cases


class Answers(quiztest.TestCase):
    def test_table(self):
        cases = load_cases()
        self.assertTrue(cases, "the answer table is empty")
        for name, data, verdicts, grade, windows in cases:
            if self.target.windows and windows:
                verdicts, grade = windows.split()
                grade = int(grade)
            with self.subTest(name, input=data):
                done = self.target.run(data)
                self.assertDialogue(done, dialogue.expected_lines(verdicts, grade))


if __name__ == "__main__":
    quiztest.main()
