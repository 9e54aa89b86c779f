"""Standard streams that fail or are closed."""

import os

import dialogue
import quiztest

WRITE_FAILURE = b"quiz: standard output could not be written"


def closed(fd):
    return lambda: os.close(fd)


class Streams(quiztest.TestCase):
    def test_output_that_cannot_be_written_ends_in_status_1(self):
        with open("/dev/full", "wb") as full:
            cases = {"full device": {"stdout": full}, "closed": {"stdout": None, "preexec_fn": closed(1)}}
            for name, how in cases.items():
                with self.subTest(name):
                    done = self.target.run(dialogue.KEYS + b"\n", **how)
                    self.assertEqual((done.returncode, done.stderr), (1, WRITE_FAILURE + self.target.eol))

    def test_closed_input_gives_whole_dialogue_and_grade_0(self):
        done = self.target.run(stdin=None, preexec_fn=closed(0))
        self.assertDialogue(done, dialogue.expected_lines("IIIII", 0))

    def test_input_from_a_file(self):
        with open(dialogue.DATA / "transcript.in", "rb") as answers:
            done = self.target.run(stdin=answers)
        self.assertDialogue(done, dialogue.transcript_lines())


if __name__ == "__main__":
    quiztest.main()
