"""The built program under valgrind's memcheck, on inputs that between them take every path
of the run (right and wrong answers, input that ends or never comes, output that fails): without it a leak,
a read of uninitialised memory or a bad access in a build without the sanitizers would pass.
Each run also shows memcheck, as these runs call it, failing a program with each of those
faults (known_faults.cpp): with an option dropped (--error-exitcode, --leak-check) it would
pass them, and the quiz's own faults with them.

The same runs show each write that reaches the operating system. Output into a pipe or a
file is fully buffered, so without the program's own flush at the end of each line a
player watching a log, or a program reading the quiz's output line by line, would get the
dialogue in lumps; here every line must be one write of its own.
"""

import re
import tempfile

import dialogue
import pytest

import tools

ERRORS = 99
VALGRIND = ["valgrind", "-q", f"--error-exitcode={ERRORS}", "--leak-check=full",
            "--track-origins=yes", "--trace-syscalls=yes"]
WRITE = re.compile(r"sys_write \( (\d+), 0x[0-9a-f]+, (\d+) \)")


# name: (the input, the verdicts)
RUNS = {
    "every answer right": (dialogue.one_per_line(dialogue.KEYS), "CCCCC"),
    "every answer wrong": (dialogue.one_per_line(b"xxxxx"), "IIIII"),
    "the input ends after one answer": (dialogue.KEYS[:1], "CIIII"),
    # No answer is ever stored: every judgement is of a holder that no read filled.
    "no input at all": (b"", "IIIII"),
}


def memcheck(command, data, **kwargs):
    """One run of `command` under memcheck: its result, memcheck's report, and the (descriptor,
    length) of each write it made."""
    valgrind = tools.need("valgrind")
    with tempfile.NamedTemporaryFile() as log:
        done = tools.run([valgrind, *VALGRIND[1:], f"--log-file={log.name}", *command], input=data, **kwargs)
        said = log.read().decode(errors="replace")
    # Its own lines, not the system calls it traces.
    report = "\n".join(line for line in said.splitlines() if line.startswith("=="))
    return done, report, [(int(fd), int(length)) for fd, length in WRITE.findall(said)]


def run_checked(command, data, **kwargs):
    """One run of `command` under memcheck, which must find no error: its result, and its writes."""
    done, report, writes = memcheck(command, data, **kwargs)
    assert done.returncode != ERRORS, f"memcheck found errors: {report[-3000:]}"
    return done, writes


@pytest.mark.parametrize("data, verdicts", RUNS.values(), ids=RUNS)
def test_every_path_without_memory_errors_and_a_write_for_each_line(target, data, verdicts):
    done, writes = run_checked([target.program], data)
    lines = dialogue.expected_lines(verdicts, dialogue.grade_for(verdicts))
    target.assert_dialogue(done, lines)
    assert writes == [(1, len(line) + 1) for line in lines], "one write a line, nothing else"


def test_output_that_cannot_be_written(target):
    with open("/dev/full", "wb") as full:
        done, _ = run_checked([target.program], dialogue.one_per_line(dialogue.KEYS), stdout=full)
    assert (done.returncode, done.stderr) == (1, dialogue.WRITE_FAILURE + b"\n")


# fault: what memcheck's report says of it
REPORTS = {
    "uninitialised": "uninitialised value",
    "leak": "are definitely lost",
    "overflow": "Invalid read of size 4",
}


def test_memcheck_fails_each_known_fault(option):
    """All of them in one run, memcheck's start being the cost: each reported, and the run failed."""
    done, report, _ = memcheck([option("known_faults"), *REPORTS], b"")
    unseen = [fault for fault, said in REPORTS.items() if said not in report]
    assert done.returncode == ERRORS and not unseen, \
        f"tests/memcheck_test.py: memcheck, as VALGRIND calls it, passes {unseen or 'them'}: {tools.outcome(done)}"
