"""CONTRIBUTING.md's commands, as written. Its way to run every test in a container, from a
checkout that a contributor has used, with build folders in it: the command's own steps
up to the container, then a configure where the container would make it. Without this a
contributor would copy their build folders into the container, where every workflow
stops at configure ("CMakeCache.txt directory ... is different"). Its line that runs a test
script by hand against a build: without it that line could name a script or an option
that is no more. And its way to see the
32-bit tests skip as on a kernel that cannot run 32-bit programs: without it that path
could show failures, or nothing skipped, where the file says it shows the skips."""

import os
import pathlib
import re
import tempfile
import xml.etree.ElementTree as ET

import documents
import quiztest
import summarize

GIT_USER = {"GIT_AUTHOR_NAME": "quiz", "GIT_AUTHOR_EMAIL": "quiz@invalid", "GIT_COMMITTER_NAME": "quiz",
            "GIT_COMMITTER_EMAIL": "quiz@invalid"}


def block(heading):
    """The first shell block of CONTRIBUTING.md's section `heading`."""
    return documents.CONTRIBUTING.section(heading).block()


def container_lines():
    """The lines of CONTRIBUTING.md's shell block that runs a container: those before it, and the container's."""
    lines = block("In a container")
    engines = [number for number, line in enumerate(lines) if line.startswith(("podman ", "docker "))]
    return lines[: engines[0]], lines[engines[0]]


class Contributing(quiztest.TestCase):
    @quiztest.needs("git")
    def test_from_a_used_checkout_the_container_gets_a_tree_it_can_configure(self):
        steps, engine = container_lines()
        self.assertIn("bash .ci/run", engine)
        self.assertIn('"$PWD:/src', engine, "the container is given the folder the steps end in")
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            checkout = scratch / "checkout"
            quiztest.copy_source(checkout)
            env = {**os.environ, **GIT_USER}
            for command in (["git", "init", "-q"], ["git", "add", "-A"], ["git", "commit", "-q", "-m", "used"]):
                self.assertRuns(command, cwd=checkout, env=env)
            self.configure(checkout / "build" / "default", source=checkout, preset="default")
            # The steps as written, but for the folder they make, which is the test's own.
            where = scratch / "copy"
            script = "\n".join(steps).replace("/tmp/quiz", str(where))
            self.assertNotEqual(script, "\n".join(steps), "the steps make /tmp/quiz")
            self.assertRuns(["sh", "-c", f"set -e\n{script}\n{self.args.cmake} --preset default"], cwd=checkout)
            self.assertTrue((where / ".ci" / "run").is_file(), "the steps copy the checkout")


    def test_a_test_script_run_by_hand(self):
        line = next(line for line in block("The workflows") if line.startswith("python3 tests/"))
        build = re.search(r"build/([\w-]+)/", line)[1]
        with tempfile.TemporaryDirectory() as scratch:
            copy = quiztest.copy_source(pathlib.Path(scratch) / "quiz")
            # The build that the line names, made in the copy as its preset makes it.
            self.configure(copy / "build" / build, source=copy, preset=build)
            self.run_build(copy / "build" / build)
            done = self.assertRuns(["sh", "-c", line], cwd=copy)
        self.assertIn(b"\nOK\n", done.stdout + done.stderr)

    @quiztest.needs("i686-w64-mingw32-g++")
    def test_a_host_that_cannot_run_32_bit_programs_as_shown(self):
        lines = block("Hosts that cannot run 32-bit programs.")
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            copy = quiztest.copy_source(scratch / "quiz")
            # As written, but for the file in /tmp, which is the test's own.
            script = "\n".join(lines).replace("/tmp/no-loader", str(scratch / "no-loader"))
            script = script.replace("cmake ", f"{self.args.cmake} ").replace("ctest ", f"{self.args.ctest} ")
            junit = scratch / "junit.xml"
            self.assertRuns(["bash", "-c", f"set -e\n{script} --output-junit {junit}"], cwd=copy)
            cases = list(ET.parse(junit).getroot().iter("testcase"))
        skipped = {case.get("name"): summarize.reason(case.findtext("system-out"))
                   for case in cases if case.find("skipped") is not None}
        self.assertIn("windows-x86.dialogue", skipped, "the runs of quiz.exe are skipped")
        self.assertEqual(set(skipped.values()), {quiztest.unrunnable_reason(32)}, skipped)
        self.assertEqual([case.get("name") for case in cases if case.get("status") not in ("run", "notrun")], [],
                         "tests that failed")


if __name__ == "__main__":
    quiztest.main(runs_program=False)
