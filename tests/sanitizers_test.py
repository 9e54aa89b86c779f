"""The sanitize build as it must be: the quiz calling the sanitizers from its own code, and
the sanitizers, as that build compiles them and its test preset sets them (ASAN_OPTIONS,
UBSAN_OPTIONS), failing a program with each fault that they are there to catch
(known_faults.cpp), in this test's environment, which is the quiz's in the other tests.
Without it a quiz built with the options after its targets, a leak (detect_leaks=0), an
access out of bounds, or undefined behaviour that the sanitizers report and then recover
from (no -fno-sanitize-recover) would pass, and CI with it."""

import subprocess

import pytest

import conftest
import tools

# fault: what the sanitizers' report says of it
REPORTS = {
    "leak": b"ERROR: LeakSanitizer: detected memory leaks",
    "overflow": b"ERROR: AddressSanitizer: heap-buffer-overflow",
    "undefined": b"runtime error: signed integer overflow",
}


@pytest.mark.parametrize("fault", REPORTS)
def test_the_sanitizers_fail_a_known_fault(option, fault):
    done = tools.run([option("known_faults"), fault], stdin=subprocess.DEVNULL)
    assert done.returncode != 0 and REPORTS[fault] in done.stderr, \
        f"CMakePresets.json or CMakeLists.txt: the sanitizers let a {fault} pass: {tools.outcome(done)}"


def test_the_quiz_calls_the_sanitizers(option):
    conftest.assert_sanitized(option("program"))
