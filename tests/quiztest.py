"""How the test scripts run the built quiz, and what else they share: taking its output
apart, a pseudo-terminal to run it on, copies of the source, building again, the package
list and skipping.
What the quiz must say is dialogue.py's.

Every script that main() runs takes these arguments, as far as it uses them:
    --program PATH     the built program
    --windows ARCH     the program is the Windows build for x86 or x64 (CR LF
                       lines, the command processor's pause prompt after the
                       dialogue); LAUNCHER is then Wine's loader for it
    --cmake, --ctest, --cpack PATH, --source DIR, --preset NAME
                       the build tools, the source and the build's preset, for
                       the scripts that build again
    --case NAME        run only this case (Class.test_name); repeatable
    -- LAUNCHER...     what runs the program (Wine's loader), if anything

A script skips whole or not at all, as CTest sees only its exit status: a skip of some
cases alone would pass with those cases unseen. `harness.skips` fails where that rule
or the rule that a script must run some case is broken.
"""

import argparse
import ctypes
import errno
import fcntl
import functools
import importlib.util
import os
import pathlib
import select
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest


TESTS = pathlib.Path(__file__).resolve().parent

TIMEOUT = 60
# What a test exits with when it cannot run here; CTest reports it skipped.
SKIPPED = 77
BITS = {"x86": 32, "x64": 64}
# Windows' names of the two programs, as in the archives' names.
SYSTEM_NAMES = {"x86": "win32", "x64": "win64"}
# Stand-ins for a loader of each word size: the ELF magic and class alone, which a
# kernel without IA32 emulation refuses to execute for 32 bits ("Exec format error").
STAND_IN_ELF = {32: b"\x7fELF\x01", 64: b"\x7fELF\x02"}
ADDR_NO_RANDOMIZE = 0x0040000
# glibc's malloc takes every allocation from mmap, never growing the heap (brk).
NO_HEAP = "glibc.malloc.mmap_threshold=0"


def read_packages():
    """tests/packages.txt: each row's kind, the name of what it gives, its package, and the
    workflow that needs it, if any."""
    rows = []
    for line in (TESTS / "packages.txt").read_text(encoding="ascii").splitlines():
        if line.strip() and not line.startswith("#"):
            kind, name, package, *workflow = line.split()
            rows.append((kind, name, package, *workflow, None)[:4])
    return rows


# What a test may need that can be missing, with the Debian package it comes in.
_ROWS = read_packages()
PACKAGES = {name: package for kind, name, package, _ in _ROWS if kind != "base"}
MODULES = {name for kind, name, _, _ in _ROWS if kind == "module"}


def install_hint(name):
    """What to install for `name` of the package list, to end a reason with. A name that the
    list does not give is the list's fault, which fails here rather than hint at nothing."""
    if name not in PACKAGES:
        raise LookupError(f"tests/packages.txt has no row for {name!r}, so no package can be named for it")
    return f" (install {PACKAGES[name]})"


def missing(what, name):
    """Why a test cannot run where `what` (called `name` in the package list) is missing."""
    return f"{what} is missing{install_hint(name)}"


def skip(reason):
    """Ends the test as skipped, saying why: the one way a test reports that it cannot run here.

    Within a case unittest takes it as that case's skip; before the cases, run_skippable()
    ends the whole script with it.
    """
    raise unittest.SkipTest(reason)


def run_skippable(function, *args):
    """Runs `function`, whose skip() ends the process with the status CTest reports as skipped."""
    try:
        return function(*args)
    except unittest.SkipTest as reason:
        print(f"skipped: {reason}", flush=True)
        sys.exit(SKIPPED)


def needs(*tools):
    """Declares that a case, or every case of a class, needs `tools` (names of the package
    list): the one way a case asks for a tool. main() requires the tools of all the cases
    it is about to run before it runs any, and harness.skips reads them from here, so that
    it takes each away."""

    def mark(thing):
        thing.needs = (*getattr(thing, "needs", ()), *tools)
        return thing

    return mark


def needs_of(case):
    """The tools that a loaded case declares it needs, its class's and its own."""
    method = getattr(case, case._testMethodName, None)
    return (*getattr(type(case), "needs", ()), *getattr(method, "needs", ()))


def cases_of(suite):
    """The cases of a loaded suite, however nested."""
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from cases_of(test)
        else:
            yield test


def _require(tool):
    """Skips the test where `tool` is missing: a Python module of the package list, or a program (or a path to one)."""
    if tool in MODULES:
        if importlib.util.find_spec(tool) is None:
            skip(missing(f"the Python module {tool}", tool))
        return
    if shutil.which(tool) is None:
        name = os.path.basename(tool)
        skip(missing(f"Wine's {name} loader" if name.startswith("wine") else name, name))


def copy_source(folder, git=False):
    """A copy of the source tree as it stands into `folder`, without its builds, and without
    its git history unless `git`."""
    ignored = ["build", "__pycache__"] + ([] if git else [".git"])
    return pathlib.Path(shutil.copytree(TESTS.parent, folder, ignore=shutil.ignore_patterns(*ignored)))


def path_without(folder, hidden):
    """A folder of links to every program on PATH but those whose names `hidden(name)` holds:
    the PATH of a machine that lacks them."""
    folder = pathlib.Path(folder)
    folder.mkdir()
    for directory in reversed(os.environ["PATH"].split(os.pathsep)):
        if os.path.isdir(directory):
            for name in os.listdir(directory):
                if not hidden(name):
                    (folder / name).unlink(missing_ok=True)
                    (folder / name).symlink_to(os.path.join(directory, name))
    return str(folder)


def write_executable(path, content):
    """`content` (text or bytes) as a program at `path`, which it returns."""
    path = pathlib.Path(path)
    path.write_bytes(content.encode("utf-8") if isinstance(content, str) else content)
    path.chmod(path.stat().st_mode | stat.S_IXUSR)
    return path


def run_captured(command, **kwargs):
    """Runs `command` to its end, with whatever it writes in `.stdout` and `.stderr`.

    Output is captured in files, not pipes: a wineserver that the run starts
    inherits them and would hold a pipe open for seconds after the program ends.
    """
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        kwargs.setdefault("stdout", out)
        kwargs.setdefault("stderr", err)
        kwargs.setdefault("timeout", TIMEOUT)
        done = subprocess.run(command, check=False, **kwargs)
        out.seek(0)
        err.seek(0)
        done.stdout, done.stderr = out.read(), err.read()
    return done


class Target:
    def __init__(self, program, launcher, windows):
        self.program = program
        self.launcher = launcher
        self.windows = windows
        self.eol = b"\r\n" if windows else b"\n"

    def command(self, *args):
        return [*self.launcher, self.program, *args]

    def run(self, data=b"", **kwargs):
        """Runs the program once with `data` on its standard input."""
        if "stdin" not in kwargs:
            kwargs["input"] = data
        return run_captured(self.command(), **kwargs)

    @functools.cached_property
    def pause_prompt(self):
        """What the command processor's pause itself writes, measured, not assumed."""
        if not self.windows:
            return b""
        done = run_captured([*self.launcher, "cmd", "/c", "pause"], stdin=subprocess.DEVNULL)
        if done.returncode != 0 or not done.stdout:
            raise AssertionError(f"the command processor's pause failed: {outcome(done)}")
        return done.stdout

    def output(self, lines):
        """All that the program writes for a dialogue of `lines`: each with the target's line end,
        then the pause prompt, if any."""
        return b"".join(line + self.eol for line in lines) + self.pause_prompt

    def dialogue_lines(self, stdout):
        """The dialogue's lines without their line ends; fails on anything malformed."""
        tail = self.pause_prompt
        if tail:
            if not stdout.endswith(tail):
                raise AssertionError(f"output does not end in the pause prompt {tail!r}: {stdout[-80:]!r}")
            stdout = stdout[: -len(tail)]
        if not stdout.endswith(self.eol):
            raise AssertionError(f"output does not end in a whole line: {stdout[-80:]!r}")
        lines = stdout[: -len(self.eol)].split(self.eol)
        if self.windows and any(b"\n" in line or b"\r" in line for line in lines):
            raise AssertionError("a line end that is not CR LF")
        return lines


def outcome(done):
    """How a run ended, for a failure message: its exit status and standard error."""
    return f"exit status {done.returncode}, standard error {done.stderr[-1000:]!r}"


def unrunnable_reason(bits):
    """Why the runs of a `bits`-bit quiz.exe are skipped on a kernel that cannot start its loader.

    For 32 bits, the one skip that a CI run accepts: a host fault, not the project's.
    """
    return f"this kernel cannot run {bits}-bit programs, so Wine cannot start the {bits}-bit quiz.exe here"


def skip_unless_loader_runs(args):
    """Exits with the skip status where this kernel cannot start the Wine loader at all.

    Some kernels run no 32-bit programs (IA32 emulation off or absent); there the
    32-bit loader fails with "Exec format error" before Wine does anything. Any
    other failure is left to the tests to report.
    """
    if not args.windows:
        return
    try:
        done = run_captured([*args.launcher, "--version"], stdin=subprocess.DEVNULL)
        unrunnable = done.returncode == 126 and b"Exec format error" in done.stderr
    except OSError as error:
        if error.errno != errno.ENOEXEC:
            raise
        unrunnable = True
    if unrunnable:
        skip(unrunnable_reason(BITS[args.windows]))


def keep_wines_heap_clear(args):
    """Keeps every Wine process that a Windows test starts from here on off Windows' fixed addresses.

    Debian's 64-bit Wine loader has no preloader to reserve them: it sits at a fixed
    address just below 2 GiB, and the kernel puts its heap (brk) at a random point up
    to 1 GiB above it, which now and then covers the page that Windows' shared user
    data must have ("failed to map the shared user data", about 1 start in 5000).
    Where the host allows, address randomisation is turned off; the personality flag
    is inherited by Wine's loader, its wineserver and the command processor that the
    program starts. Where it does not (a container's default confinement), glibc is
    told to take every allocation from mmap, so that no such heap exists at all.

    No test run is long enough to show the failure. Before trusting a change here, count
    it in build/windows-x64, once as the host gives it, then with this function's
    GLIBC_TUNABLES set (and under `setarch -R`, where the host allows), 10000 starts each
    (about 40 minutes); the counts of 1 are the failed starts. Wine's output goes to files:
    the processes it leaves running would hold a pipe open.

        export WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all; /usr/lib/wine/wineserver -p
        for i in $(seq 10000); do /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>err
            grep -c 'shared user data' err; done | sort | uniq -c
        /usr/lib/wine/wineserver -k
    """
    if not args.windows:
        return
    libc = ctypes.CDLL(None, use_errno=True)
    current = libc.personality(0xFFFFFFFF)
    if current == -1 or libc.personality(current | ADDR_NO_RANDOMIZE) == -1:
        # On standard error: what a test says on standard output is its outcome alone.
        print(f"note: this host keeps address randomisation on ({os.strerror(ctypes.get_errno())}); "
              "Wine runs without a heap instead", file=sys.stderr)
        os.environ["GLIBC_TUNABLES"] = ":".join(filter(None, [os.environ.get("GLIBC_TUNABLES"), NO_HEAP]))


def prepare_to_run(args):
    """Skips where the launcher is missing or cannot start, and keeps Wine's heap off Windows' fixed addresses."""
    if args.launcher:
        _require(args.launcher[0])
    skip_unless_loader_runs(args)
    keep_wines_heap_clear(args)


def parse_arguments(add_arguments=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--program")
    parser.add_argument("--windows", choices=sorted(BITS))
    for name in ("--cmake", "--ctest", "--cpack", "--source", "--preset"):
        parser.add_argument(name)
    parser.add_argument("--case", action="append", default=[], help="run this case alone (Class.test_name)")
    parser.add_argument("launcher", nargs="*")
    if add_arguments:
        add_arguments(parser)
    return parser.parse_known_args()


def add_release_arguments(parser):
    """What the build declares of the release: its name, version and description."""
    for name in ("--name", "--version", "--description"):
        parser.add_argument(name, required=True)


class _Result(unittest.TextTestResult):
    """Keeps the ids of the whole cases that ran, which a subtest's id is not."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.started = set()

    def startTest(self, test):
        super().startTest(test)
        self.started.add(test.id())


class _NoCase(Exception):
    """A selection of no case, which ends the script as a failure."""


class _Runner(unittest.TextTestRunner):
    """Runs the cases selected, once the tools they need are found; fails a selection of none,
    which would otherwise pass having checked nothing."""

    def run(self, test):
        cases = list(cases_of(test))
        if not cases:
            raise _NoCase(f"no case selected: {' '.join(sys.argv[1:])}")
        for tool in dict.fromkeys(tool for case in cases for tool in needs_of(case)):
            _require(tool)
        return super().run(test)


def main(add_arguments=None, runs_program=True):
    """Parses the common arguments, then runs the unittest cases of the calling script.

    `add_arguments(parser)` adds a script's own; they land in `TestCase.args`.
    The whole script is skipped where a tool that its selected cases need (needs()) or its
    launcher is missing, or, for a script that runs the program, where its Wine loader
    cannot start.
    """
    args, rest = parse_arguments(add_arguments)
    if runs_program and not args.program:
        sys.exit("--program is needed: the script runs the built program")
    TestCase.args = args
    TestCase.target = Target(args.program, args.launcher, args.windows)

    def run():
        if runs_program:
            prepare_to_run(args)
        runner = _Runner(verbosity=2, resultclass=_Result)
        return unittest.main(argv=[sys.argv[0], *rest, *args.case], testRunner=runner, exit=False).result

    try:
        result = run_skippable(run)
    except _NoCase as error:
        sys.exit(str(error))
    # A script skips whole or not at all (see the top of this file).
    whole = [case for case, _ in result.skipped if case.id() in result.started]
    if result.wasSuccessful() and result.skipped and len(whole) == len(result.skipped) == result.testsRun:
        run_skippable(skip, "; ".join(dict.fromkeys(reason for _, reason in result.skipped)))
    for case, reason in result.skipped:
        print(f"a case skipped itself, which hides it: {case.id()}: {reason}")
    sys.exit(0 if result.wasSuccessful() and not result.skipped else 1)


class TestCase(unittest.TestCase):
    target = None
    args = None

    def assertRuns(self, command, status=0, **kwargs):
        """Runs `command` to its end, which must end with `status`; the command and the tail of what it said if not."""
        kwargs.setdefault("timeout", 600)
        done = run_captured(command, **kwargs)
        said = (done.stdout + done.stderr).decode(errors="replace")[-2000:]
        self.assertEqual(done.returncode, status, f"{' '.join(map(str, command))}: {said}")
        return done

    def assertScriptRuns(self, code, *arguments, status=0, env=None):
        """Runs Python `code` as a script beside quiztest, which it can import; as assertRuns."""
        return self.assertRuns([sys.executable, "-c", code, *arguments], status=status, cwd=TESTS,
                               env={**(env or os.environ), "PYTHONPATH": str(TESTS)})

    def configure(self, build, *options, source=None, preset=None, env=None):
        """Configures `source` with `preset` (by default this build's own) into `build`, without
        the tests unless `options` turn them on."""
        source = source or self.args.source
        self.assertRuns([self.args.cmake, "--preset", preset or self.args.preset, "-S", source, "-B", build,
                         "-DQUIZ_BUILD_TESTS=OFF", *options], cwd=source, env=env)

    def run_build(self, build, env=None):
        self.assertRuns([self.args.cmake, "--build", build], env=env)

    def make_archive(self, build, out, env=None):
        """Runs CPack on `build` into `out`; the archive's path and its checksum file's."""
        self.assertRuns([self.args.cpack, "--config", pathlib.Path(build) / "CPackConfig.cmake", "-B", out], env=env)
        archives = sorted(pathlib.Path(out).glob("*.zip"))
        self.assertEqual(len(archives), 1, archives)
        return archives[0], archives[0].with_name(archives[0].name + ".sha256")

    def assertClean(self, done, status=0):
        self.assertEqual(done.stderr, b"", "standard error")
        self.assertEqual(done.returncode, status, "exit status")

    def assertGivesNoAnswerAway(self, output, answers, document):
        """The quiz's own verdicts on the first `answers` answers, in what it wrote, are all
        "Incorrect!": the players' `document` that shows those answers gives none away."""
        verdicts = [line for line in output.replace(b"\r", b"").split(b"\n")
                    if line in (b"Correct!", b"Incorrect!")][:answers]
        self.assertEqual(verdicts, [b"Incorrect!"] * answers, f"the quiz's verdicts on {document}'s answers")

    def assertEnded(self, done, status=0):
        """A run that wrote nothing or ended otherwise than with `status` fails with how it ended
        first, its exit status and standard error (Wine's own words, say), then what it wrote."""
        if done.returncode != status or not done.stdout:
            self.fail(f"{outcome(done)}; standard output {done.stdout[-300:]!r}")

    def assertDialogue(self, done, lines):
        """The run's dialogue is `lines` and it ended cleanly; a failure also says how it ended."""
        self.assertEnded(done)
        try:
            shown = self.target.dialogue_lines(done.stdout)
        except AssertionError as error:
            self.fail(f"{error}; {outcome(done)}")
        self.assertEqual(shown, lines, outcome(done))
        self.assertClean(done)


class PseudoTerminal:
    """A command run on a fresh pseudo-terminal, which is its controlling terminal."""

    def __init__(self, test, command, stdout=None, settings=None, before_exec=None, deadline=10,
                 shown=lambda screen: screen):
        """`stdout`, where given, takes the output instead of the terminal; `settings(attributes)` changes
        the terminal's own before the command starts; `before_exec` runs in the child; `shown(screen)`
        is what of the screen expect() compares."""
        self.test = test
        self.deadline = deadline
        self.shown = shown
        self.master, self.slave = os.openpty()
        if settings:
            attributes = termios.tcgetattr(self.slave)
            settings(attributes)
            termios.tcsetattr(self.slave, termios.TCSANOW, attributes)
        self.screen = b""
        self.errors = tempfile.TemporaryFile()  # not a pipe, which a wineserver would hold open

        def controlling_terminal():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if before_exec:
                before_exec()

        self.process = subprocess.Popen(command, stdin=self.slave, stdout=stdout or self.slave, stderr=self.errors,
                                        preexec_fn=controlling_terminal)
        test.addCleanup(self.close)

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()
        self.errors.close()
        if self.master is not None:
            os.close(self.master)
        os.close(self.slave)

    def hang_up(self):
        """Closes the terminal's master side, as a closed terminal window or a dropped line does."""
        os.close(self.master)
        self.master = None

    def settings(self):
        return termios.tcgetattr(self.slave)

    def waiting_input(self):
        """The bytes typed that nobody has read: what the shell would get next."""
        return struct.unpack("i", fcntl.ioctl(self.slave, termios.FIONREAD, b"\0" * 4))[0]

    def type(self, keys):
        os.write(self.master, keys)

    def expect(self, text):
        """Reads the screen until what it shows ends in what `text` shows."""
        deadline = time.monotonic() + self.deadline
        while not self.shown(self.screen).endswith(self.shown(text)):
            ready, _, _ = select.select([self.master], [], [], max(deadline - time.monotonic(), 0))
            if not ready:
                self.test.fail(f"the screen never came to show {text[-60:]!r}; "
                               f"it shows {self.shown(self.screen)[-300:]!r}")
            self.screen += os.read(self.master, 4096)

    def expect_settings(self, holds, what):
        """Waits until the terminal's settings are such that `holds(settings)`, as a program sets them for `what`."""
        deadline = time.monotonic() + self.deadline
        while not holds(self.settings()):
            if time.monotonic() > deadline:
                self.test.fail(f"the terminal was never set for {what}")
            time.sleep(0.05)  # the terminal has no way to say that its settings changed

    def assertStillRunning(self, grace, msg):
        """The command is still running `grace` seconds on: long enough to see it end if it would."""
        with self.test.assertRaises(subprocess.TimeoutExpired, msg=msg):
            self.process.wait(timeout=grace)

    def finish(self, errors=b""):
        """The exit status, once standard error is checked to be `errors`."""
        status = self.process.wait(timeout=self.deadline)
        self.errors.seek(0)
        self.test.assertEqual(self.errors.read(), errors, "standard error")
        return status
