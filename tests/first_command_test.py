"""The README's first command, as written, in a copy of the source on a machine that has
only what the README says it needs: CMake, Ninja and a C++ compiler. GoogleTest and
Python are hidden from it in a private mount namespace."""

import glob
import os
import pathlib
import shlex
import shutil
import subprocess
import tempfile

import quiztest

SOURCE = pathlib.Path(__file__).resolve().parent.parent
# Where Debian's GoogleTest packages put what CMake would find.
GOOGLETEST = ["/usr/include/gtest", "/usr/include/gmock", "/usr/src/googletest", *glob.glob("/usr/lib/*/cmake/GTest")]


def first_command():
    """The first line of the README's first shell block."""
    readme = (SOURCE / "README.md").read_text(encoding="utf-8")
    return readme.split("```sh\n", 1)[1].split("\n", 1)[0]


def pythons():
    """Every Python on PATH, by every name it goes by."""
    folders = os.environ.get("PATH", "").split(os.pathsep)
    return sorted({path for folder in folders if folder for path in glob.glob(os.path.join(folder, "python*"))})


def namespace_script(command, blank):
    hide = [f"mount -t tmpfs none {shlex.quote(folder)}" for folder in GOOGLETEST if os.path.isdir(folder)]
    hide += [f"mount --bind {blank} {shlex.quote(path)}" for path in pythons()]
    return "\n".join([
        "set -e",
        *hide,
        # The hiding must hold, or the run proves nothing.
        "if command -v python3 >/dev/null || [ -e /usr/include/gtest/gtest.h ]; then",
        "    echo 'the test tools are still there' >&2; exit 90",
        "fi",
        command,
    ])


class FirstCommand(quiztest.TestCase):
    def test_builds_and_starts_the_quiz_without_the_test_tools(self):
        command = first_command()
        self.assertTrue(command.startswith("cmake "), f"the README opens with {command!r}")
        with tempfile.TemporaryDirectory() as scratch:
            copy = pathlib.Path(scratch) / "quiz"
            shutil.copytree(SOURCE, copy, ignore=shutil.ignore_patterns("build", ".git"))
            blank = pathlib.Path(scratch) / "blank"
            blank.write_bytes(b"")
            private = ["unshare", "--mount", "--propagation", "private"]
            if os.geteuid() != 0:
                private.insert(1, "--map-root-user")
            done = quiztest.run_captured([*private, "sh", "-c", namespace_script(command, blank)], cwd=copy,
                                         input=b"dabdb\n", timeout=600)
        if done.returncode != 0 and b"unshare failed" in done.stderr:
            quiztest.skip(f"no private mount namespace here: {done.stderr.decode(errors='replace').strip()}")
        self.assertEqual(done.returncode, 0, f"{command}: {quiztest.outcome(done)}")
        self.assertEqual(done.stderr, b"", "standard error")
        dialogue = b"\n".join(quiztest.expected_lines("CCCCC", 100)) + b"\n"
        self.assertTrue(done.stdout.endswith(b"\n" + dialogue), done.stdout[-2000:].decode(errors="replace"))


if __name__ == "__main__":
    quiztest.main(runs_program=False, needs=["unshare"])
