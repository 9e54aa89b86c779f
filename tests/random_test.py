"""Random bytes on standard input: properties that hold whatever is typed."""

import os
import random
import re

import quiztest

RUNS = int(os.environ.get("QUIZ_RANDOM_RUNS", "3000"))
SEED = int(os.environ.get("QUIZ_RANDOM_SEED", "20261214"))

WHITESPACE = b" \t\n\v\f\r"
LETTERS = b"abcdABCD"
GRADE = re.compile(rb"Grade = (0|[1-9][0-9]*)")


def random_input(rng):
    """Mixes of plain random bytes, whitespace-heavy and letter-heavy input."""
    length = rng.choice([0, 1, 2, 5, 10, rng.randrange(0, 64), rng.randrange(0, 4096)])
    mix = rng.randrange(3)
    if mix == 0:
        return rng.randbytes(length)
    pool = WHITESPACE if mix == 1 else LETTERS
    return bytes(rng.choice(pool) if rng.random() < 0.8 else rng.randrange(256) for _ in range(length))


class RandomInput(quiztest.TestCase):
    def test_properties_hold_for_random_input(self):
        print(f"seed {SEED}, {RUNS} runs (QUIZ_RANDOM_SEED, QUIZ_RANDOM_RUNS to change)")
        rng = random.Random(SEED)
        for run in range(RUNS):
            data = random_input(rng)
            done = self.target.run(data)
            with self.subTest(run=run, input=data):
                lines = self.target.dialogue_lines(done.stdout)
                self.assertEqual(len(lines), quiztest.LINES)
                verdicts = [lines[quiztest.TITLE_LINES + n * quiztest.LINES_PER_QUESTION
                                  + quiztest.VERDICT_IN_QUESTION] for n in range(quiztest.QUESTIONS)]
                for verdict in verdicts:
                    self.assertIn(verdict, (b"Correct!", b"Incorrect!"))
                grade = GRADE.fullmatch(lines[quiztest.GRADE_LINE])
                self.assertIsNotNone(grade, lines[quiztest.GRADE_LINE])
                self.assertEqual(int(grade[1]), 20 * verdicts.count(b"Correct!"))
                self.assertClean(done)
                if done.returncode or done.stderr:
                    break


if __name__ == "__main__":
    quiztest.main()
