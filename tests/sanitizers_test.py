"""The sanitizers as the sanitize build compiles them and its test preset sets them
(ASAN_OPTIONS, UBSAN_OPTIONS), shown failing a program with each fault that they are there
to catch (known_faults.cpp), in this test's own environment, which is the quiz's in the
other tests. Without it a leak (detect_leaks=0), an access out of bounds, or undefined
behaviour that the sanitizers report and then recover from (no -fno-sanitize-recover)
would pass in the quiz, and CI with it."""

import subprocess

import pytest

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
