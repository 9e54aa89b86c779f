"""The options that CTest gives a test file, the built program as the `target` fixture
(natively, or quiz.exe under Wine's loader), and the rule that a file skips whole or
not at all: CTest sees its exit status alone, so a skip of some tests would pass with
those unseen. A whole skip exits with 77, which CTest reports as skipped, and writes
each reason on a line of its own, "skipped: REASON", which tests/summarize.py requires
of every skip, and which it refuses with CI=true but for the one declared exception.
Every other outcome of pytest's own that is neither a pass, a failure nor a skip (a test
expected to fail, one not run, a warning) fails the file: pytest.ini makes warnings
errors, and the end of the session refuses the rest."""

import ctypes
import functools
import os
import pathlib
import re
import shutil
import subprocess
import tempfile

import pytest

import dialogue
import summarize
import tools

SKIPPED = 77
ADDR_NO_RANDOMIZE = 0x0040000
# glibc's malloc then takes every allocation from mmap, never growing the heap (brk).
NO_HEAP = "glibc.malloc.mmap_threshold=0"
# What the tests run of CMake's own, given by the build.
CMAKE_TOOLS = ("cmake", "ctest", "cpack")
# The functions of the program's own sources as objdump names them (main, the run, the pause and
# what their files keep to themselves), and what their code calls where built with each sanitizer.
OWN_FUNCTION = re.compile(rb"^[0-9a-f]+ <(main|_Z\w*?(run_quiz|console_pause|_GLOBAL__N_)\w*)>:$")
SANITIZER_CALLS = (b"<__asan_report_", b"<__ubsan_handle_")


def pytest_addoption(parser):
    group = parser.getgroup("quiz")
    group.addoption("--program", help="the built program")
    group.addoption("--windows", choices=sorted(tools.BITS), help="the program is quiz.exe for x86 or x64")
    group.addoption("--wine", help="Wine's loader for quiz.exe")
    group.addoption("--build", help="the build folder")
    group.addoption("--preset", help="the build's configure preset")
    group.addoption("--cxx", help="the build's C++ compiler")
    group.addoption("--objdump", help="the cross binutils' objdump")
    group.addoption("--windres", help="the cross binutils' windres")
    group.addoption("--console-state", help="the program that writes the console's code pages and colours")
    group.addoption("--known-faults", help="the program that makes the fault its argument names")
    for tool in CMAKE_TOOLS:
        group.addoption(f"--{tool}", help=f"the build's {tool}, for the tests that run it")


def pytest_configure(config):
    """The build's cmake, ctest and cpack, where given, after those on PATH: a folder of links to
    those three alone, so that a PATH made without some other program still lacks it."""
    given = {tool: config.getoption(tool) for tool in CMAKE_TOOLS if config.getoption(tool)}
    if given:
        folder = tempfile.mkdtemp(prefix="quiz-cmake-")
        config.add_cleanup(lambda: shutil.rmtree(folder))
        for tool, path in given.items():
            os.symlink(path, os.path.join(folder, tool))
        os.environ["PATH"] = os.pathsep.join(filter(None, [os.environ.get("PATH"), folder]))


def pytest_sessionfinish(session, exitstatus):
    reporter = session.config.pluginmanager.get_plugin("terminalreporter")
    # What pytest counts beside passes, failures and skips: "xfailed" (an xfail mark, or a
    # yield test that pytest never runs), "xpassed", "warnings"; "" is the set-up and
    # tear-down of tests that passed, and "deselected" what -k left out.
    others = {kind for kind, reports in reporter.stats.items() if reports} - \
        {"passed", "failed", "error", "skipped", "", "deselected"}
    if others:
        reporter.write_line(f"outcomes that are neither a pass, a failure nor a skip ({', '.join(sorted(others))}): "
                            "a failure")
        session.exitstatus = 1
        return
    skipped = reporter.stats.get("skipped")
    # 5: nothing collected, where every file skipped at its top.
    if exitstatus not in (0, 5) or not skipped:
        return
    if reporter.stats.get("passed"):
        reporter.write_line("some tests skipped beside others that ran, which CTest would not show: a failure")
        session.exitstatus = 1
    else:
        for reason in sorted({report.longrepr[2].removeprefix("Skipped: ") for report in skipped}):
            reporter.write_line(f"skipped: {reason}")
        session.exitstatus = SKIPPED


@pytest.fixture(scope="session")
def option(request):
    """The option `name`, which the test needs: CTest gives it, so a hand run must too."""

    def get(name):
        value = request.config.getoption(name)
        if value is None:
            pytest.fail(f"--{name} is needed here")
        return value

    return get


def keep_wines_heap_clear():
    """Keeps every Wine process started from here on off Windows' fixed addresses.

    Debian's 64-bit Wine loader has no preloader to reserve them: it sits just below 2 GiB,
    and the kernel puts its heap (brk) at a random point up to 1 GiB above it, which now and
    then covers the page of Windows' shared user data ("failed to map the shared user data",
    about 1 start in 5000). Address randomisation is turned off where the host allows (the
    flag is inherited by the loader, its wineserver and the command processor); elsewhere (a
    container's default confinement) glibc is told to take no heap at all.

    No test run is long enough to show the failure. Before trusting a change here, count it in
    build/windows-x64, 10000 starts (about 40 minutes) with and without this:

        export WINEPREFIX=$PWD/wineprefix WINEDEBUG=-all; /usr/lib/wine/wineserver -p
        for i in $(seq 10000); do /usr/lib/wine/wine64 cmd /c exit >/dev/null 2>err
            grep -c 'shared user data' err; done | sort | uniq -c
        /usr/lib/wine/wineserver -k
    """
    libc = ctypes.CDLL(None, use_errno=True)
    current = libc.personality(0xFFFFFFFF)
    if current == -1 or libc.personality(current | ADDR_NO_RANDOMIZE) == -1:
        os.environ["GLIBC_TUNABLES"] = ":".join(filter(None, [os.environ.get("GLIBC_TUNABLES"), NO_HEAP]))


class Target:
    """The built program as a player starts it, with what it must write around the dialogue."""

    def __init__(self, program, windows, launcher):
        self.program = program
        self.windows = windows
        self.launcher = launcher
        self.eol = b"\r\n" if windows else b"\n"

    def command(self):
        return [*self.launcher, self.program]

    def run(self, data=b"", **kwargs):
        """One run with `data` on its standard input."""
        if "stdin" not in kwargs:
            kwargs["input"] = data
        return tools.run(self.command(), **kwargs)

    @functools.cached_property
    def pause_prompt(self):
        """What the command processor's pause writes, measured, not assumed; natively, with input
        that is not a terminal, there is no pause."""
        if not self.windows:
            return b""
        done = tools.run([*self.launcher, "cmd", "/c", "pause"], stdin=subprocess.DEVNULL)
        assert done.returncode == 0 and done.stdout, f"the command processor's pause: {tools.outcome(done)}"
        return done.stdout

    def output(self, lines):
        """All that a run writes for a dialogue of `lines`."""
        return b"".join(line + self.eol for line in lines) + self.pause_prompt

    def assert_dialogue(self, done, lines, verdicts_from=dialogue.VERDICTS_FROM):
        """The run wrote the dialogue of `lines`, nothing on standard error, and ended with 0.
        A failure names first the file that holds the line that differs."""
        assert done.returncode == 0 and done.stdout, f"{tools.outcome(done)}; standard output {done.stdout[-300:]!r}"
        expected = self.output(lines)
        same = done.stdout == expected  # not in the assert, which would show the difference again, and longer
        assert same, f"{dialogue.first_difference(done.stdout, expected, verdicts_from)}; {tools.outcome(done)}"
        assert done.stderr == b"", tools.outcome(done)


def assert_sanitized(program):
    """A program whose build asks for the sanitizers calls them from its own code: built with
    options that came after its targets, it would pass every test without them."""
    if summarize.cache_entry(pathlib.Path(program).parent, "QUIZ_SANITIZE") != "ON":
        return
    code = tools.check([tools.need("objdump"), "-d", "--no-show-raw-insn", program]).stdout
    own, calls = False, set()
    for line in code.splitlines():
        if line.endswith(b">:"):
            own = OWN_FUNCTION.match(line) is not None
        elif own and b"call" in line:
            calls.update(call for call in SANITIZER_CALLS if call in line)
    lacking = [call.decode() for call in SANITIZER_CALLS if call not in calls]
    assert not lacking, f"CMakeLists.txt: {program} is built with QUIZ_SANITIZE, but its own code calls no {lacking}"


@pytest.fixture(scope="session")
def target(option, request):
    windows = request.config.getoption("windows")
    if not windows:
        assert_sanitized(option("program"))
        return Target(option("program"), None, [])
    loader = option("wine")
    if not os.access(loader, os.X_OK):
        tools.skip(tools.missing(loader) if loader in tools.PACKAGES else f"Wine's loader {loader} is missing")
    if summarize.kernel_refuses(loader):
        pytest.skip(tools.unrunnable(tools.BITS[windows]))
    keep_wines_heap_clear()
    return Target(option("program"), windows, [loader])


@pytest.fixture
def scratch():
    """A folder of the test's own, gone after it."""
    with tempfile.TemporaryDirectory() as folder:
        yield pathlib.Path(folder)
