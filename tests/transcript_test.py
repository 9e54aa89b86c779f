"""One whole run against its hand-written transcript, byte for byte."""

import quiztest


class Transcript(quiztest.TestCase):
    def test_whole_run_matches_transcript(self):
        quiztest.check_transcript(self, self.target)


if __name__ == "__main__":
    quiztest.main()
