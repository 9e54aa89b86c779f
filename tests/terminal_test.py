"""The quiz at a real terminal: a pseudo-terminal whose keys this test types."""

import fcntl
import os
import resource
import select
import signal
import struct
import subprocess
import tempfile
import termios
import time

import quiztest

PROMPT = b"Press any key to continue . . . "
DEADLINE = 10
LFLAG = 3
# Long enough for a pause that keys typed earlier would end to be seen ending.
GRACE = 1.0


class Session:
    """One run of the program on a fresh pseudo-terminal, which is its controlling terminal."""

    def __init__(self, test, ignored_signals=(), stdout=None):
        """`stdout`, where given, takes the output instead of the terminal."""
        self.test = test
        self.master, self.slave = os.openpty()
        self.screen = b""
        self.settings_before = termios.tcgetattr(self.slave)

        def controlling_terminal():
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT would leave a core file
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            for sig in ignored_signals:
                signal.signal(sig, signal.SIG_IGN)

        self.process = subprocess.Popen(test.target.command(), stdin=self.slave, stdout=stdout or self.slave,
                                        stderr=subprocess.PIPE, preexec_fn=controlling_terminal)
        test.addCleanup(self.close)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.process.stderr.close()
        os.close(self.master)
        os.close(self.slave)

    def settings(self):
        return termios.tcgetattr(self.slave)

    def waiting_input(self):
        """The bytes typed that nobody has read: what the shell would get next."""
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4))[0]

    def type(self, keys):
        os.write(self.master, keys)

    def expect(self, text):
        """Reads the screen until it ends in `text`."""
        deadline = time.monotonic() + DEADLINE
        while not self.screen.endswith(text):
            ready, _, _ = select.select([self.master], [], [], max(deadline - time.monotonic(), 0))
            if not ready:
                self.test.fail(f"the screen never came to end in {text[-60:]!r}; it shows {self.screen[-300:]!r}")
            self.screen += os.read(self.master, 4096)

    def answer_all_and_wait_in_pause(self, typed_after=b""):
        self.type(b"dabdb\r" + typed_after)
        self.expect(b"Grade = 100\r\n\r\n" + PROMPT)

    def finish(self):
        """The exit status, once standard error is checked to be empty."""
        status = self.process.wait(timeout=DEADLINE)
        self.test.assertEqual(self.process.stderr.read(), b"", "standard error")
        return status


def read_until(source, text, data=b""):
    """All that a file holds, or that a pipe's read end gave after `data`, once it ends in `text`."""
    deadline = time.monotonic() + DEADLINE
    while not data.endswith(text) and time.monotonic() < deadline:
        if isinstance(source, int):
            ready, _, _ = select.select([source], [], [], max(deadline - time.monotonic(), 0))
            data += os.read(source, 4096) if ready else b""
        else:
            time.sleep(0.05)  # a file has no way to say that it grew
            source.seek(0)
            data = source.read()
    return data


class Terminal(quiztest.TestCase):
    def test_each_question_is_shown_before_its_answer_is_read(self):
        session = Session(self)
        lines = quiztest.expected_lines("CCCCC", 100)
        screen = b""
        shown = 0
        for number, key in enumerate(quiztest.KEYS):
            end_of_question = quiztest.question_start(number) + quiztest.READ_AFTER_LINE
            screen += b"\r\n".join(lines[shown:end_of_question]) + b"\r\n"
            session.expect(screen)
            self.assertEqual(session.screen, screen)
            self.assertEqual(session.process.poll(), None)
            session.type(bytes([key]) + b"\r")
            screen += bytes([key]) + b"\r\n"  # the terminal's echo
            shown = end_of_question
        session.expect(b"Correct!\r\n\r\nGrade = 100\r\n\r\n" + PROMPT)
        self.assertEqual(session.screen.count(b"Correct!"), 5)
        self.assertNotIn(b"Incorrect!", session.screen)
        session.type(b"x")
        session.expect(PROMPT + b"\r\n")
        self.assertEqual(session.finish(), 0)
        self.assertEqual(session.settings(), session.settings_before)

    def test_one_key_after_the_prompt_ends_the_pause_and_settings_come_back(self):
        # name: (typed before the prompt showed, the key pressed after it)
        presses = {
            "a letter": (b"", b"x"),
            "Ctrl-C": (b"", b"\x03"),
            "Ctrl-S": (b"", b"\x13"),
            "Enter": (b"", b"\r"),
            "Ctrl-D": (b"", b"\x04"),
            "an arrow": (b"", b"\x1b[A"),
            "a doubled Enter on the last answer": (b"\r", b"x"),
            "keys typed ahead of the prompt": (b"xyz", b"\r"),
        }
        for name, (ahead, key) in presses.items():
            with self.subTest(name):
                session = Session(self)
                session.answer_all_and_wait_in_pause(typed_after=ahead)
                self.assertFalse(session.settings()[LFLAG] & (termios.ICANON | termios.ECHO | termios.ISIG),
                                 "the pause waits for a single key, unechoed")
                with self.assertRaises(subprocess.TimeoutExpired, msg="the pause ended before a key"):
                    session.process.wait(timeout=GRACE)
                session.type(key)
                session.expect(PROMPT + b"\r\n")
                self.assertEqual(session.finish(), 0)
                self.assertEqual(session.settings(), session.settings_before)
                self.assertEqual(session.waiting_input(), 0, "bytes left for the shell")
                self.assertNotIn(b"^", session.screen, "the key was echoed")

    def test_pause_waits_for_a_key_at_the_terminal_when_only_the_output_is_redirected(self):
        dialogue = b"\n".join(quiztest.expected_lines("CCCCC", 100)) + b"\n" + PROMPT
        for name in ("a file", "a pipe"):
            with self.subTest(name), tempfile.TemporaryFile() as file:
                if name == "a pipe":
                    source, stdout = os.pipe()
                    self.addCleanup(os.close, source)
                else:
                    source, stdout = file, file.fileno()
                session = Session(self, stdout=stdout)
                if name == "a pipe":
                    os.close(stdout)
                session.type(b"dabdb\r")
                shown = read_until(source, PROMPT)
                self.assertEqual(shown, dialogue)
                self.assertFalse(session.settings()[LFLAG] & (termios.ICANON | termios.ECHO),
                                 "the terminal is set for a single key")
                with self.assertRaises(subprocess.TimeoutExpired, msg="the pause ended before a key"):
                    session.process.wait(timeout=GRACE)
                session.type(b"x")
                self.assertEqual(session.finish(), 0)
                self.assertEqual(read_until(source, PROMPT + b"\n", shown), dialogue + b"\n")
                self.assertEqual(session.settings(), session.settings_before)
                self.assertEqual(session.waiting_input(), 0, "bytes left for the shell")

    def test_signal_during_pause_restores_settings(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
            with self.subTest(signal.Signals(sig).name):
                session = Session(self)
                session.answer_all_and_wait_in_pause()
                self.assertNotEqual(session.settings(), session.settings_before)
                session.process.send_signal(sig)
                self.assertEqual(session.finish(), -sig, "ended by the signal")
                self.assertEqual(session.settings(), session.settings_before)

    def test_signal_ignored_by_the_caller_stays_ignored(self):
        session = Session(self, ignored_signals=(signal.SIGHUP,))
        session.answer_all_and_wait_in_pause()
        session.process.send_signal(signal.SIGHUP)
        session.type(b"x")
        session.expect(PROMPT + b"\r\n")
        self.assertEqual(session.finish(), 0)
        self.assertEqual(session.settings(), session.settings_before)


if __name__ == "__main__":
    quiztest.main()
