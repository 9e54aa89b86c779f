"""The tests' Python, where the first python3 on PATH is a virtual environment's or pyenv's,
which cannot import what Debian's packages installed: a build that took it would skip the
checks of quiz.exe as a file and tell the contributor to install python3-pefile, which is
installed. The build must take a python3 that imports pefile wherever one is on PATH."""

import os
import pathlib
import re
import shutil
import subprocess
import tempfile

import quiztest

IMPORTS_PEFILE = ["-c", "import pefile"]


def imports_pefile(python):
    return quiztest.run_captured([python, *IMPORTS_PEFILE], stdin=subprocess.DEVNULL).returncode == 0


class TestsPython(quiztest.TestCase):
    def test_a_virtual_environment_first_on_path_is_passed_over(self):
        folders = os.environ.get("PATH", "").split(os.pathsep) + ["/usr/bin"]
        debian = next((path for path in (shutil.which("python3", path=folder) for folder in folders)
                       if path and imports_pefile(path)), None)
        if debian is None:
            quiztest.skip(quiztest.missing("the Python module pefile", "pefile"))
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            # A virtual environment of the very Python that has pefile, without its packages.
            self.assertRuns([debian, "-m", "venv", "--without-pip", scratch / "venv"])
            first = scratch / "venv" / "bin" / "python3"
            self.assertFalse(imports_pefile(first), "the virtual environment sees Debian's packages")
            env = {**os.environ, "PATH": f"{first.parent}{os.pathsep}{os.environ['PATH']}"}
            self.configure(scratch / "build", "-DQUIZ_BUILD_TESTS=ON", preset="default", env=env)
            # What each test's command starts with, as ctest shows it.
            listed = self.assertRuns([self.args.ctest, "--test-dir", scratch / "build", "-N", "-V"], env=env)
            taken = set(re.findall(r"Test command: (\S+)", listed.stdout.decode()))
            self.assertTrue(taken, "the build registers no test")
            for python in taken:
                self.assertTrue(imports_pefile(python), f"the tests' Python, {python}, cannot import pefile")


if __name__ == "__main__":
    quiztest.main(runs_program=False)
