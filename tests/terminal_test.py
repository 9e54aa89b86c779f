"""The quiz at a real terminal: a pseudo-terminal whose keys this test types. Without it a
player typing at a terminal would meet a question shown only after its answer was asked
for, a README whose run differs from what the screen shows or that gives an answer away,
a pause that does not wait for one key or leaves the terminal in another state, or an
output failure that leaves answers unread for the shell."""

import os
import re
import resource
import signal
import subprocess
import tempfile
import termios
import tty
import time

import dialogue
import documents
import quiztest

PROMPT = b"Press any key to continue . . . "
# Long enough for a pause that keys typed earlier would end to be seen ending.
GRACE = 1.0
DEADLINE = 10
# How long a pause may take to see that its terminal hung up.
PROMPTLY = 3


def readmes_run():
    """The README's run: its lines, "..." where lines are left out."""
    return documents.README.section("A run").block("text")


# The flags that the pause clears and that a user's settings and a new terminal's differ in.
USER_CLEARS = (tty.IFLAG, termios.IXON), (tty.LFLAG, termios.IEXTEN)


def users_settings(attributes):
    """A user's own settings: stty -ixon (Ctrl-S does not freeze the shell) and -iexten."""
    for index, flag in USER_CLEARS:
        attributes[index] &= ~flag


def new_terminals_settings(attributes):
    """A new terminal's settings, with flow control on: the pause must turn it off itself."""
    for index, flag in USER_CLEARS:
        attributes[index] |= flag


# Where a session starts: what the pause gives back must be these.
STARTING_POINTS = {"a user's own settings": (users_settings, False), "a new terminal": (new_terminals_settings, True)}


def session(test, ignored_signals=(), stdout=None, start="a user's own settings"):
    """One run of the program on a pseudo-terminal whose settings are those of `start`;
    `stdout`, where given, takes the output."""

    def before_exec():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT would leave a core file
        for sig in ignored_signals:
            signal.signal(sig, signal.SIG_IGN)

    settings, flags_on = STARTING_POINTS[start]
    terminal = quiztest.PseudoTerminal(test, test.target.command(), stdout=stdout, settings=settings,
                                       before_exec=before_exec, deadline=DEADLINE)
    terminal.settings_before = terminal.settings()
    test.assertEqual([bool(terminal.settings_before[index] & flag) for index, flag in USER_CLEARS],
                     [flags_on] * len(USER_CLEARS), f"the settings of {start} hold")
    return terminal


def answer_all_and_wait_in_pause(terminal, typed_after=b""):
    terminal.type(dialogue.KEYS + b"\r" + typed_after)
    terminal.expect(b"Grade = 100\r\n\r\n" + PROMPT)


class FileOutput:
    """Output into a file, read back as it grows."""

    def __init__(self, test):
        self.file = tempfile.TemporaryFile()
        test.addCleanup(self.file.close)
        self.fd = self.file.fileno()

    def read(self):
        # pread leaves the file offset alone, which the program shares: a seek would
        # send its next write back over what it wrote before.
        return os.pread(self.fd, os.fstat(self.fd).st_size, 0)


class PipeOutput:
    """Output into a pipe, whose bytes are kept as they come."""

    def __init__(self, test):
        self.source, self.fd = os.pipe()
        os.set_blocking(self.source, False)
        test.addCleanup(os.close, self.source)
        test.addCleanup(os.close, self.fd)
        self.data = b""

    def read(self):
        try:
            self.data += os.read(self.source, 4096)
        except BlockingIOError:
            pass
        return self.data


def read_until(output, text):
    """All the output so far, once it ends in `text` or the deadline passes."""
    deadline = time.monotonic() + DEADLINE
    while not output.read().endswith(text) and time.monotonic() < deadline:
        time.sleep(0.05)  # neither a file nor a pipe left open at both ends says that it grew
    return output.read()


class Terminal(quiztest.TestCase):
    def test_each_question_is_shown_before_its_answer_is_read(self):
        terminal = session(self)
        lines = dialogue.all_right_lines()
        screen = b""
        shown = 0
        for number, key in enumerate(dialogue.KEYS):
            end_of_question = dialogue.question_start(number) + dialogue.READ_AFTER_LINE
            screen += b"\r\n".join(lines[shown:end_of_question]) + b"\r\n"
            terminal.expect(screen)
            self.assertEqual(terminal.screen, screen)
            self.assertEqual(terminal.process.poll(), None)
            terminal.type(bytes([key]) + b"\r")
            screen += bytes([key]) + b"\r\n"  # the terminal's echo
            shown = end_of_question
        terminal.expect(PROMPT)
        self.assertEqual(terminal.screen, screen + b"\r\n".join(lines[shown:]) + b"\r\n" + PROMPT)
        terminal.type(b"x")
        terminal.expect(PROMPT + b"\r\n")
        self.assertEqual(terminal.finish(), 0)
        self.assertEqual(terminal.settings(), terminal.settings_before)

    def test_the_readmes_run(self):
        """The README's run, typed at the terminal: its first answer as shown, the ones it
        leaves out right; the screen is what the README shows, up to the pause's prompt. The
        answer it shows is one the quiz judges wrong: the README gives no answer away."""
        shown = readmes_run()
        typed = [line for line in shown if len(line) == 1]
        self.assertEqual(len(typed), 1, f"the README's run shows one answer typed: {typed}")
        terminal = session(self)
        lines = dialogue.all_right_lines()
        for number, key in enumerate(typed[0].encode("ascii") + dialogue.KEYS[1:]):
            # Each once its question is on the screen, as a person types: the terminal echoes at once.
            terminal.expect(lines[dialogue.question_start(number) + dialogue.READ_AFTER_LINE - 2] + b"\r\n\r\n")
            terminal.type(bytes([key]) + b"\r")
        terminal.expect(PROMPT)
        screen = terminal.screen.decode("ascii").replace("\r\n", "\n").rstrip(" ")
        pattern = "\n".join(".*" if line == "..." else re.escape(line) for line in shown)
        self.assertRegex(screen, re.compile(f"^{pattern}$", re.DOTALL))
        self.assertGivesNoAnswerAway(terminal.screen, len(typed), "the README")
        terminal.type(b"x")
        self.assertEqual(terminal.finish(), 0)

    def test_output_that_fails_still_takes_every_answer(self):
        """Output that cannot be written: the quiz still reads all five answers, one line each,
        so that none is left for the shell, and only then waits in the pause."""
        with open("/dev/full", "wb") as full:
            terminal = session(self, stdout=full.fileno())
        for number, key in enumerate(dialogue.KEYS):
            if number == len(dialogue.KEYS) - 1:
                terminal.assertStillRunning(GRACE, "the quiz ended with answers unread")
                self.assertTrue(terminal.settings()[tty.LFLAG] & termios.ICANON,
                                "the pause began before the fifth answer")
            terminal.type(bytes([key]) + b"\r")
        terminal.expect_settings(lambda settings: not settings[tty.LFLAG] & termios.ICANON, "the pause")
        self.assertEqual(terminal.waiting_input(), 0, "bytes left for the shell")
        terminal.type(b"x")
        self.assertEqual(terminal.finish(errors=dialogue.WRITE_FAILURE + b"\n"), 1)
        self.assertEqual(terminal.settings(), terminal.settings_before)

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
        for start in STARTING_POINTS:
            for name, (ahead, key) in presses.items():
                with self.subTest(name, start=start):
                    terminal = session(self, start=start)
                    answer_all_and_wait_in_pause(terminal, typed_after=ahead)
                    during = terminal.settings()
                    self.assertFalse(during[tty.LFLAG] & (termios.ICANON | termios.ECHO | termios.ISIG),
                                     "the pause waits for a single key, unechoed")
                    # However long it takes: a read that returns after a time with no key would end the pause.
                    self.assertEqual((during[tty.CC][termios.VMIN], during[tty.CC][termios.VTIME]), (1, 0),
                                     "VMIN and VTIME: one key, no time limit")
                    if ahead:
                        # Keys typed before the prompt must not end it.
                        terminal.assertStillRunning(GRACE, "the pause ended before a key")
                    terminal.type(key)
                    terminal.expect(PROMPT + b"\r\n")
                    self.assertEqual(terminal.finish(), 0)
                    self.assertEqual(terminal.settings(), terminal.settings_before)
                    self.assertEqual(terminal.waiting_input(), 0, "bytes left for the shell")
                    self.assertNotIn(b"^", terminal.screen, "the key was echoed")

    def test_pause_waits_for_a_key_at_the_terminal_when_only_the_output_is_redirected(self):
        shown = b"\n".join(dialogue.all_right_lines()) + b"\n" + PROMPT
        for name, output_kind in {"a file": FileOutput, "a pipe": PipeOutput}.items():
            with self.subTest(name):
                output = output_kind(self)
                terminal = session(self, stdout=output.fd)
                terminal.type(dialogue.KEYS + b"\r")
                self.assertEqual(read_until(output, PROMPT), shown)
                self.assertFalse(terminal.settings()[tty.LFLAG] & (termios.ICANON | termios.ECHO),
                                 "the terminal is set for a single key")
                terminal.assertStillRunning(GRACE, "the pause ended before a key")
                terminal.type(b"x")
                self.assertEqual(terminal.finish(), 0)
                self.assertEqual(read_until(output, PROMPT + b"\n"), shown + b"\n")
                self.assertEqual(terminal.settings(), terminal.settings_before)
                self.assertEqual(terminal.waiting_input(), 0, "bytes left for the shell")

    def test_signal_during_pause_restores_settings(self):
        for start in STARTING_POINTS:
            for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT):
                with self.subTest(signal.Signals(sig).name, start=start):
                    terminal = session(self, start=start)
                    answer_all_and_wait_in_pause(terminal)
                    self.assertNotEqual(terminal.settings(), terminal.settings_before)
                    terminal.process.send_signal(sig)
                    self.assertEqual(terminal.finish(), -sig, "ended by the signal")
                    self.assertEqual(terminal.settings(), terminal.settings_before)

    def test_a_hang_up_ends_the_pause_when_hang_ups_are_ignored(self):
        terminal = session(self, ignored_signals=(signal.SIGHUP,))
        answer_all_and_wait_in_pause(terminal)
        terminal.hang_up()
        try:
            terminal.process.wait(timeout=PROMPTLY)
        except subprocess.TimeoutExpired:
            self.fail("the pause went on waiting on a terminal that hung up")
        # Not a failure: the whole dialogue was written before.
        self.assertEqual(terminal.finish(), 0, "exit status")

    def test_end_of_input_typed_mid_quiz_then_the_pause_still_waits_for_a_key(self):
        terminal = session(self)
        terminal.type(dialogue.KEYS[:2] + b"\r\x04")  # Ctrl-D on a line of its own: the end of the input
        terminal.expect(b"Grade = 40\r\n\r\n" + PROMPT)
        self.assertEqual((terminal.screen.count(b"Correct!"), terminal.screen.count(b"Incorrect!")), (2, 3))
        terminal.assertStillRunning(GRACE, "the pause ended before a key")
        terminal.type(b"x")
        terminal.expect(PROMPT + b"\r\n")
        self.assertEqual(terminal.finish(), 0)
        self.assertEqual(terminal.settings(), terminal.settings_before)

    def test_signal_ignored_by_the_caller_stays_ignored(self):
        terminal = session(self, ignored_signals=(signal.SIGHUP,))
        answer_all_and_wait_in_pause(terminal)
        terminal.process.send_signal(signal.SIGHUP)
        terminal.type(b"x")
        terminal.expect(PROMPT + b"\r\n")
        self.assertEqual(terminal.finish(), 0)
        self.assertEqual(terminal.settings(), terminal.settings_before)


if __name__ == "__main__":
    quiztest.main()
