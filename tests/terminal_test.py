"""The quiz at a real terminal: a pseudo-terminal whose keys this test types."""

import fcntl
import os
import select
import signal
import subprocess
import termios
import time

import quiztest

PROMPT = b"Press any key to continue . . . "
DEADLINE = 10


class Terminal(quiztest.TestCase):
    ignored_signals = ()

    def setUp(self):
        self.master, self.slave = os.openpty()
        self.screen = b""
        self.settings_before = termios.tcgetattr(self.slave)

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            for sig in self.ignored_signals:
                signal.signal(sig, signal.SIG_IGN)

        self.process = subprocess.Popen(self.target.command(), stdin=self.slave, stdout=self.slave,
                                        stderr=subprocess.PIPE, preexec_fn=controlling_terminal)

    def tearDown(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stderr.close()
        os.close(self.master)
        os.close(self.slave)

    def type(self, keys):
        os.write(self.master, keys)

    def expect(self, text):
        """Reads the screen until it ends in `text`; what comes before must already be there."""
        deadline = time.monotonic() + DEADLINE
        while not self.screen.endswith(text):
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self.master], [], [], max(left, 0))
            if not ready:
                self.fail(f"the screen never came to end in {text[-60:]!r}; it shows {self.screen[-300:]!r}")
            self.screen += os.read(self.master, 4096)

    def finish(self):
        status = self.process.wait(timeout=DEADLINE)
        self.assertEqual(self.process.stderr.read(), b"", "standard error")
        return status

    def answer_all(self, keys):
        self.type(keys)
        self.expect(b"Grade = 100\r\n\r\n" + PROMPT)

    def test_each_question_is_shown_before_its_answer_is_read(self):
        lines = quiztest.expected_lines("CCCCC", 100)
        screen = b""
        shown = 0
        for number, key in enumerate(b"dabdb"):
            end_of_question = quiztest.TITLE_LINES + number * quiztest.LINES_PER_QUESTION + 7
            screen += b"\r\n".join(lines[shown:end_of_question]) + b"\r\n"
            self.expect(screen)
            self.assertEqual(self.screen, screen)
            self.assertEqual(self.process.poll(), None)
            self.type(bytes([key]) + b"\r")
            screen += bytes([key]) + b"\r\n"  # the terminal's echo
            shown = end_of_question
        self.expect(b"Correct!\r\n\r\nGrade = 100\r\n\r\n" + PROMPT)
        self.assertEqual(self.screen.count(b"Correct!"), 5)
        self.assertNotIn(b"Incorrect!", self.screen)
        self.type(b"x")
        self.expect(PROMPT + b"\r\n")
        self.assertEqual(self.finish(), 0)
        self.assertEqual(termios.tcgetattr(self.slave), self.settings_before)

    def test_one_key_ends_the_pause_and_settings_come_back(self):
        keys = {
            "a letter": b"x",
            "Ctrl-C": b"\x03",
            "Ctrl-S": b"\x13",
            "Enter": b"\r",
            "Ctrl-D": b"\x04",
            "an arrow": b"\x1b[A",
        }
        for name, key in keys.items():
            with self.subTest(name):
                if name != "a letter":
                    self.tearDown()
                    self.setUp()
                self.answer_all(b"dabdb\r")
                waiting = termios.tcgetattr(self.slave)
                self.assertFalse(waiting[3] & (termios.ICANON | termios.ECHO | termios.ISIG),
                                 "the pause waits for a single key, unechoed")
                self.type(key)
                self.expect(PROMPT + b"\r\n")
                self.assertEqual(self.finish(), 0)
                self.assertEqual(termios.tcgetattr(self.slave), self.settings_before)
                self.assertNotIn(b"^", self.screen, "the key was echoed")

    def test_signal_during_pause_restores_settings(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal.Signals(sig).name):
                if sig != signal.SIGTERM:
                    self.tearDown()
                    self.setUp()
                self.answer_all(b"dabdb\r")
                self.assertNotEqual(termios.tcgetattr(self.slave), self.settings_before)
                self.process.send_signal(sig)
                self.assertEqual(self.finish(), -sig, "ended by the signal")
                self.assertEqual(termios.tcgetattr(self.slave), self.settings_before)


    def test_signal_ignored_by_the_caller_stays_ignored(self):
        self.tearDown()
        self.ignored_signals = (signal.SIGHUP,)
        self.setUp()
        self.answer_all(b"dabdb\r")
        self.process.send_signal(signal.SIGHUP)
        self.type(b"x")
        self.expect(PROMPT + b"\r\n")
        self.assertEqual(self.finish(), 0)
        self.assertEqual(termios.tcgetattr(self.slave), self.settings_before)


if __name__ == "__main__":
    quiztest.main()
