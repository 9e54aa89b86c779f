"""The quiz at a real terminal: a pseudo-terminal whose keys this test types. Without it a
player typing at a terminal would meet a question shown only after its answer was asked
for, a README whose run differs from what the screen shows or that gives an answer away,
a pause that does not wait for one key or leaves the terminal in another state, a signal
they ignore (nohup, trap '' TERM, a supervisor) that ends it, a quiz with its answers from
a file or a pipe that still shows the pause's prompt and waits on the terminal, or an
output failure that leaves answers unread for the shell."""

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
import tty

import pytest

import dialogue
import documents

PROMPT = b"Press any key to continue . . . "
# Where what a failure shows is made: the pause, the run of the questions, the exit status.
PAUSE = "src/console_pause-posix.cpp"
RUN = "src/quiz.cpp"
MAIN = "src/main.cpp"
# Long enough for a pause that keys typed earlier would end to be seen ending.
GRACE = 1.0
# Only for a program that hangs: every other failure shows at once.
DEADLINE = 10
CTRL_D = b"\x04"


def on_screen(lines):
    """The dialogue's `lines` as the terminal shows them."""
    return b"".join(line + b"\r\n" for line in lines)


def differs(screen, text, first_line, why="the screen went on otherwise than expected"):
    """Why a screen that went on with `screen` can no longer go on with `text`, whose first line
    is the dialogue's line `first_line` (None: none of its lines): first the file that holds
    what differs, and the line there."""
    where = dialogue.first_difference(screen.replace(b"\r\n", b"\n"), text.replace(b"\r\n", b"\n"),
                                      first_line=first_line)
    return f"{where} ({why})"


def echoed_among(got, text, anywhere):
    """How many of `anywhere`'s bytes `got` can hold, where it goes on with `text` and those bytes,
    in order, among it: the terminal echoes keys typed ahead whenever it takes them, at once or
    in pieces, before, among or after the program's lines. Empty: it cannot."""
    counts = {0}
    for number, byte in enumerate(got):
        counts = {count + 1 for count in counts if count < len(anywhere) and anywhere[count] == byte} | \
                 {count for count in counts if number - count < len(text) and text[number - count] == byte}
    return counts


def expect_exactly(text, read, ended, got=b"", first_line=1, anywhere=b""):
    """`got` and what `read()` brings next (b"" where nothing came for a moment) go on with
    `text`, which begins at the dialogue's line `first_line` (None: none of its lines), with
    the bytes of `anywhere`, in order, among it, and nothing else: it fails as soon as they show
    anything else or the program has ended (`ended()`) short of it, and waits out the
    deadline only for a hang. It returns what came after."""
    deadline = time.monotonic() + DEADLINE
    whole = len(text) + len(anywhere)

    def differs_here(why="the screen went on otherwise than expected"):
        return differs(got.replace(anywhere, b"", 1) if anywhere else got, text, first_line, why)

    while len(got) < whole:
        going_on = echoed_among(got, text, anywhere)
        assert going_on, differs_here()  # not in the assert, whose explanation would show both whole
        more = read()
        # What a program wrote came before it ended: read once more after seeing it end.
        if not more and ended():
            more = read()
            assert more, differs_here("the program ended")
        assert more or time.monotonic() < deadline, differs_here("the program hung")
        got += more
    fits = len(anywhere) in echoed_among(got[:whole], text, anywhere)
    assert fits, differs_here()
    return got[whole:]


# The flags that the pause clears and that a user's settings and a new terminal's differ in.
USER_CLEARS = (tty.IFLAG, termios.IXON), (tty.LFLAG, termios.IEXTEN)
# Where a session starts: whether those flags are on; the pause must give back the same.
STARTING_POINTS = {"a user's own settings (stty -ixon -iexten)": False, "a new terminal": True}


class PseudoTerminal:
    """The program on a new pseudo-terminal, its controlling terminal, with the flags of
    USER_CLEARS set as `flags_on` says before it starts; `stdin` and `stdout`, where given, take
    the input and the output in its place; `cwd`, where given, is its folder."""

    def __init__(self, target, flags_on=False, stdin=None, stdout=None, ignored_signals=(), cwd=None):
        self.master, self.slave = os.openpty()
        settings = termios.tcgetattr(self.slave)
        for index, flag in USER_CLEARS:
            settings[index] = settings[index] | flag if flags_on else settings[index] & ~flag
        termios.tcsetattr(self.slave, termios.TCSANOW, settings)
        self.before = termios.tcgetattr(self.slave)
        self.errors = tempfile.TemporaryFile()
        # What the screen showed beyond what the test expected so far.
        self.pending = b""

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)  # still open here, whatever fd 0 is
            resource.setrlimit(resource.RLIMIT_CORE, (0, 0))  # SIGQUIT would leave a core file
            for number in ignored_signals:
                signal.signal(number, signal.SIG_IGN)

        # The program's path as given, also from another folder.
        command = [os.path.abspath(target.command()[0]), *target.command()[1:]]
        self.process = subprocess.Popen(command, stdin=stdin or self.slave, stdout=stdout or self.slave,
                                        stderr=self.errors, preexec_fn=controlling_terminal, cwd=cwd)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.errors.close()
        if self.master is not None:
            os.close(self.master)
        os.close(self.slave)

    def hang_up(self):
        """Closes the master side, as a closed terminal window or a dropped line does."""
        os.close(self.master)
        self.master = None

    def settings(self):
        return termios.tcgetattr(self.slave)

    def unread(self):
        """The bytes typed that nobody has read: what the shell would get next."""
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4))[0]

    def type(self, keys):
        os.write(self.master, keys)

    def read(self):
        """What the screen showed next, or b"" where nothing came for a moment."""
        ready, _, _ = select.select([self.master], [], [], 0.05)
        return os.read(self.master, 4096) if ready else b""

    def expect(self, text, first_line=1, anywhere=b""):
        """The screen goes on with `text`, and `anywhere` among it, and nothing else (expect_exactly)."""
        self.pending = expect_exactly(text, self.read, self.ended, self.pending, first_line, anywhere)

    def a_key_ends_the_pause(self, grace=None):
        """Waiting in its pause (still `grace` seconds on, where given), the program ends with 0 on a key."""
        if grace is not None:
            assert self.still_running_after(grace), f"{PAUSE}: the pause ended before a key"
        self.type(b"x")
        self.expect(b"\r\n", dialogue.LINES + 1)
        assert self.finish() == 0, f"{MAIN}: the exit status"

    def ended(self):
        return self.process.poll() is not None

    def expect_the_end(self):
        """The program ends with nothing more on the screen: more output fails at once, and
        only a hang waits out the deadline."""
        deadline = time.monotonic() + DEADLINE
        while True:
            ended = self.ended()
            self.pending += self.read()
            assert not self.pending, f"{PAUSE}: the screen showed {self.pending[:200]!r} after the dialogue"
            if ended:
                return
            assert time.monotonic() < deadline, f"{PAUSE}: the program hung after the dialogue"

    def wait_for_the_pause(self):
        """Until the terminal is set for the pause: the terminal has no way to say that its settings changed."""
        deadline = time.monotonic() + DEADLINE
        while self.settings()[tty.LFLAG] & termios.ICANON:
            assert not self.ended(), f"{PAUSE}: the program ended before its pause"
            assert time.monotonic() < deadline, f"{PAUSE}: the terminal was never set for the pause"
            time.sleep(0.05)

    def still_running_after(self, grace):
        try:
            self.process.wait(timeout=grace)
        except subprocess.TimeoutExpired:
            return True
        return False

    def assert_settings_back(self):
        assert self.settings() == self.before, f"{PAUSE}: the terminal's settings after the quiz"

    def assert_ended(self, status=0, errors=b""):
        """It ended with `status` and standard error `errors`, and left the terminal as it was."""
        assert self.finish(errors) == status, f"{MAIN}: the exit status"
        self.assert_settings_back()

    def finish(self, errors=b""):
        """The exit status, once standard error is checked to be `errors`."""
        status = self.process.wait(timeout=DEADLINE)
        self.errors.seek(0)
        assert self.errors.read() == errors, f"{MAIN}: standard error"
        return status


@pytest.fixture
def terminal(target):
    """Opens a PseudoTerminal for the test, closed after it."""
    opened = []

    def open_one(**kwargs):
        opened.append(PseudoTerminal(target, **kwargs))
        return opened[-1]

    yield open_one
    for one in opened:
        one.close()


def answer_at_the_screen(session, lines, keys):
    """Each of `keys` typed once its question is on the screen, then Enter, as a person
    types (Ctrl-D alone ends the input); the screen shows `lines` with the keys' echo, and
    the pause's prompt. It returns what the screen showed."""
    shown, screen = 0, b""
    for number, key in enumerate(keys):
        read_at = dialogue.question_start(number) + dialogue.READ_AFTER_LINE
        typed = bytes([key]) if bytes([key]) == CTRL_D else bytes([key]) + b"\r"
        # The terminal's echo: none for the end of the input.
        echo = b"" if typed == CTRL_D else bytes([key]) + b"\r\n"
        question = on_screen(lines[shown:read_at])
        session.expect(question, shown + 1)
        assert not session.ended(), f"{RUN}: the program ended before its answer"
        session.type(typed)
        session.expect(echo, None)
        screen += question + echo
        shown = read_at
    end = on_screen(lines[shown:]) + PROMPT
    session.expect(end, shown + 1)
    return screen + end


def test_each_question_is_shown_before_its_answer_is_read(terminal, scratch):
    """In a folder that holds the answers.txt and result.txt of the README's and the guide's
    examples, wrong answers all: the keys typed are what the quiz judges, and it writes nothing there."""
    files = {"answers.txt": dialogue.one_per_line(b"x" * dialogue.QUESTIONS), "result.txt": b""}
    for name, data in files.items():
        (scratch / name).write_bytes(data)
    session = terminal(flags_on=True, cwd=scratch)
    answer_at_the_screen(session, dialogue.all_right_lines(), dialogue.KEYS)
    session.a_key_ends_the_pause()
    assert {path.name: path.read_bytes() for path in scratch.iterdir()} == files, f"{RUN}: the folder's files"


def test_the_readmes_run(terminal):
    """The README's run, typed at the terminal: its first answer as shown, the ones it leaves out
    right; the screen is what the README shows, up to the pause's prompt. The answer it shows
    is one the quiz judges wrong: the README gives no answer away."""
    shown = documents.README.section("A run").block("text")
    typed = [line for line in shown if len(line) == 1]
    assert len(typed) == 1, f"the README's run shows one answer typed: {typed}"
    session = terminal(flags_on=True)
    keys = typed[0].encode("ascii") + dialogue.KEYS[1:]
    verdicts = dialogue.expected_verdicts(keys, windows=False)
    lines = dialogue.expected_lines(verdicts, dialogue.grade_for(verdicts))
    screen = answer_at_the_screen(session, lines, keys).decode("ascii").replace("\r\n", "\n").rstrip(" ")
    difference = readme_difference(shown, screen.split("\n"))
    same = difference is None  # not in the assert, which would show the difference twice
    assert same, difference
    assert dialogue.gives_no_answer_away(screen.encode("ascii"), len(typed)), \
        "README.md: the answer its run shows is a right one"
    session.a_key_ends_the_pause()


def readme_difference(shown, screen):
    """The first line of the README's run `shown` that the `screen` lines do not show, where "..."
    stands for any lines: those before it are matched from the top, those after from the bottom."""
    cut = shown.index("...") if "..." in shown else len(shown)
    head, tail = shown[:cut], shown[cut + 1:]
    pairs = [(number, line, screen[number] if number < len(screen) else None) for number, line in enumerate(head)]
    pairs += [(len(shown) - 1 - back, line, screen[-1 - back] if back < len(screen) else None)
              for back, line in enumerate(reversed(tail))]
    if cut == len(shown) and len(screen) != len(shown):
        pairs.append((len(shown), None, screen[len(shown)] if len(screen) > len(shown) else None))
    for number, line, seen in pairs:
        if line != seen:
            where = f"README.md, the block of \"A run\", line {number + 1}"
            # The answers it leaves out are typed from the keys: a key changed there turns its verdict.
            if line is not None and dialogue.judged(line.encode("ascii")):
                where = f"{dialogue.VERDICTS_FROM}, or {where}"
            return f"{where}: {line!r}, where the screen shows {seen!r}"
    return None


def test_end_of_input_typed_mid_quiz_then_the_pause_still_waits_for_a_key(terminal):
    session = terminal(flags_on=True)
    # Ctrl-D on a line of its own: the end of the input.
    answer_at_the_screen(session, dialogue.expected_lines("CCIII", 40), dialogue.KEYS[:2] + CTRL_D)
    session.a_key_ends_the_pause(GRACE)


def answer_all_and_wait_in_pause(session, typed_after=b""):
    """Every answer typed on one line once the first question is shown, and `typed_after`,
    which the terminal echoes (an Enter as a new line) somewhere among the rest."""
    lines = dialogue.all_right_lines()
    read_at = dialogue.question_start(0) + dialogue.READ_AFTER_LINE
    session.expect(on_screen(lines[:read_at]))
    session.type(dialogue.KEYS + b"\r" + typed_after)
    session.expect(dialogue.KEYS + b"\r\n", None)
    session.expect(on_screen(lines[read_at:]) + PROMPT, read_at + 1, anywhere=typed_after.replace(b"\r", b"\r\n"))


# name: (typed before the prompt showed, the key pressed after it)
PRESSES = {
    "a letter": (b"", b"x"),
    "Ctrl-C": (b"", b"\x03"),
    "Ctrl-S": (b"", b"\x13"),
    "Enter": (b"", b"\r"),
    "Ctrl-D": (b"", b"\x04"),
    "an arrow": (b"", b"\x1b[A"),
    "a doubled Enter on the last answer": (b"\r", b"x"),
    "keys typed ahead of the prompt": (b"xyz", b"\r"),
}


@pytest.mark.parametrize("flags_on", STARTING_POINTS.values(), ids=STARTING_POINTS)
@pytest.mark.parametrize("ahead, key", PRESSES.values(), ids=PRESSES)
def test_one_key_after_the_prompt_ends_the_pause_and_settings_come_back(terminal, flags_on, ahead, key):
    session = terminal(flags_on=flags_on)
    answer_all_and_wait_in_pause(session, typed_after=ahead)
    during = session.settings()
    assert not during[tty.LFLAG] & (termios.ICANON | termios.ECHO | termios.ISIG), f"{PAUSE}: one key, unechoed"
    # However long it takes: a read that returns after a time with no key would end the pause.
    assert (during[tty.CC][termios.VMIN], during[tty.CC][termios.VTIME]) == (1, 0), f"{PAUSE}: VMIN and VTIME"
    if ahead:
        assert session.still_running_after(GRACE), f"{PAUSE}: keys typed before the prompt ended the pause"
    session.type(key)
    session.expect(b"\r\n", dialogue.LINES + 1)  # and no echo of the key
    session.assert_ended()
    assert session.unread() == 0, f"{PAUSE}: bytes left for the shell"


class FileOutput:
    """Output into a file, read back as it grows."""

    def __init__(self):
        self.file = tempfile.TemporaryFile()
        self.fd = self.file.fileno()

    def read(self):
        # pread leaves the file offset alone, which the program shares: a seek would
        # send its next write back over what it wrote before.
        return os.pread(self.fd, os.fstat(self.fd).st_size, 0)

    def close(self):
        self.file.close()


class PipeOutput:
    """Output into a pipe, whose bytes are kept as they come."""

    def __init__(self):
        self.source, self.fd = os.pipe()
        os.set_blocking(self.source, False)
        self.data = b""

    def read(self):
        try:
            self.data += os.read(self.source, 4096)
        except BlockingIOError:
            pass
        return self.data

    def close(self):
        os.close(self.source)
        os.close(self.fd)


def read_until(output, session, text):
    """The whole output comes to be `text`, and nothing more (expect_exactly)."""
    seen = 0

    def read():
        nonlocal seen
        data = output.read()
        if len(data) == seen:
            time.sleep(0.05)  # neither a file nor a pipe left open at both ends says that it grew
            data = output.read()
        more, seen = data[seen:], len(data)
        return more

    assert expect_exactly(text, read, session.ended) == b"", f"{PAUSE}: more output than expected"


@pytest.fixture(params=[FileOutput, PipeOutput], ids=["a file", "a pipe"])
def output(request):
    """The program's output elsewhere than the terminal, closed after the test."""
    made = request.param()
    yield made
    made.close()


def test_the_pause_waits_at_the_terminal_when_only_the_output_is_redirected(terminal, output):
    shown = b"\n".join(dialogue.all_right_lines()) + b"\n" + PROMPT
    session = terminal(stdout=output.fd)
    session.type(dialogue.KEYS + b"\r")
    read_until(output, session, shown)
    assert not session.settings()[tty.LFLAG] & (termios.ICANON | termios.ECHO), f"{PAUSE}: set for a single key"
    assert session.still_running_after(GRACE), f"{PAUSE}: the pause ended before a key"
    session.type(b"x")
    session.assert_ended()
    read_until(output, session, shown + b"\n")
    assert session.unread() == 0, f"{PAUSE}: bytes left for the shell"


def test_output_that_fails_still_takes_every_answer(terminal):
    """The quiz still reads all five answers, one line each, so that none is left for the
    shell, and only then waits in the pause."""
    with open("/dev/full", "wb") as full:
        session = terminal(stdout=full.fileno())
    for number, key in enumerate(dialogue.KEYS):
        if number == len(dialogue.KEYS) - 1:
            assert session.still_running_after(GRACE), f"{RUN}: the quiz ended with answers unread"
            assert session.settings()[tty.LFLAG] & termios.ICANON, f"{PAUSE}: the pause began before the fifth answer"
        session.type(bytes([key]) + b"\r")
    session.wait_for_the_pause()
    assert session.unread() == 0, f"{PAUSE}: bytes left for the shell"
    session.type(b"x")
    session.assert_ended(1, errors=dialogue.WRITE_FAILURE + b"\n")


# The signals that end a program at a terminal, which the pause handles while it waits.
ENDING_SIGNALS = [signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT]


@pytest.mark.parametrize("number", ENDING_SIGNALS, ids=lambda number: signal.Signals(number).name)
def test_a_signal_ignored_by_the_caller_stays_ignored(terminal, number):
    """As nohup, `trap '' TERM` or a supervisor leaves it: the signal during the pause ends nothing."""
    session = terminal(ignored_signals=(number,))
    answer_all_and_wait_in_pause(session)
    # Pending before the key is typed: a handler would run, and end the quiz, by the time the read returns.
    session.process.send_signal(number)
    session.type(b"x")
    session.expect(b"\r\n", dialogue.LINES + 1)
    session.assert_ended()


class AnswersFile:
    """The answers in a file, as `quiz < answers.txt` gives them."""

    def __init__(self, data):
        self.file = tempfile.TemporaryFile()
        self.file.write(data)
        self.file.seek(0)
        self.fd = self.file.fileno()

    def close(self):
        self.file.close()


class AnswersPipe:
    """The answers in a pipe, as `cat answers.txt | quiz` gives them, its writer closed."""

    def __init__(self, data):
        self.fd, writer = os.pipe()
        os.write(writer, data)
        os.close(writer)

    def close(self):
        os.close(self.fd)


@pytest.mark.parametrize("answers", [AnswersFile, AnswersPipe], ids=["a file", "a pipe"])
def test_answers_from_elsewhere_at_a_terminal_neither_prompt_nor_wait(terminal, answers):
    """At a terminal, the answers from a file or a pipe: the dialogue on the terminal, then
    the quiz ends, without the pause's prompt, taking no key from the terminal."""
    given = answers(dialogue.one_per_line(dialogue.KEYS))
    try:
        session = terminal(stdin=given.fd)
        session.expect(on_screen(dialogue.all_right_lines()))
        session.expect_the_end()
    finally:
        given.close()
    session.assert_ended()


@pytest.mark.parametrize("flags_on", STARTING_POINTS.values(), ids=STARTING_POINTS)
@pytest.mark.parametrize("number", ENDING_SIGNALS, ids=lambda number: signal.Signals(number).name)
def test_a_signal_during_the_pause_puts_the_settings_back(terminal, flags_on, number):
    session = terminal(flags_on=flags_on)
    answer_all_and_wait_in_pause(session)
    assert session.settings() != session.before, f"{PAUSE}: the terminal's settings in the pause"
    session.process.send_signal(number)
    assert session.finish() == -number, f"{PAUSE}: ended by the signal"
    session.assert_settings_back()


def test_a_hang_up_ends_the_pause_when_hang_ups_are_ignored(terminal):
    session = terminal(ignored_signals=(signal.SIGHUP,))
    answer_all_and_wait_in_pause(session)
    session.hang_up()
    assert not session.still_running_after(DEADLINE), \
        f"{PAUSE}: the pause went on waiting on a terminal that hung up, {DEADLINE} seconds on"
    # Not a failure: the whole dialogue was written before.
    assert session.finish() == 0, f"{MAIN}: the exit status"
