"""Which Wine loader failures make the Windows run tests skip: only a kernel that cannot
start the loader at all. Fake loaders stand in for each kind of host."""

import pathlib
import stat
import tempfile

import quiztest

REASON = f"skipped: {quiztest.unrunnable_reason(32)}\n".encode()

# name: (the fake loader's bytes, whether the runs are skipped)
LOADERS = {
    # What execve says of a 32-bit ELF file on a kernel without IA32 emulation.
    "a loader the kernel cannot execute": (b"\x7fELF\x01\x01\x01\x00" + b"\x00" * 56, True),
    # A wrapper script that starts such a loader: "exec: ...: Exec format error", status 126.
    "a wrapper around one": (b"#!/bin/sh\necho \"exec: $0: Exec format error\" >&2\nexit 126\n", True),
    "a loader that runs": (b"#!/bin/sh\necho wine-8.0\n", False),
    # Anything else is the tests' to report, not a reason to skip them.
    "a loader that fails otherwise": (b"#!/bin/sh\necho broken >&2\nexit 1\n", False),
    "a loader that fails 126 for another reason": (b"#!/bin/sh\necho 'Permission denied' >&2\nexit 126\n", False),
}

PROBE = """
import sys
import quiztest
args, _ = quiztest.parse_arguments()
quiztest.skip_unless_loader_runs(args)
print("runs")
"""


class LoaderCheck(quiztest.TestCase):
    def test_only_an_unrunnable_loader_skips(self):
        with tempfile.TemporaryDirectory() as scratch:
            for name, (content, skipped) in LOADERS.items():
                with self.subTest(name):
                    loader = pathlib.Path(scratch) / name.replace(" ", "-")
                    loader.write_bytes(content)
                    loader.chmod(loader.stat().st_mode | stat.S_IXUSR)
                    done = self.assertScriptRuns(PROBE, "--windows", "x86", "--", loader,
                                                 status=quiztest.SKIPPED if skipped else 0)
                    self.assertEqual(done.stdout, REASON if skipped else b"runs\n")


if __name__ == "__main__":
    quiztest.main(runs_program=False)
