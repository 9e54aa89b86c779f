"""CONTRIBUTING.md's commands, as written. Its way to run every test in a container, from a
checkout that a contributor has used, with build folders in it: the steps, then each
engine's line, with a stand-in engine (container_engine.py) that acts on the line's mount,
working folder and environment, and a probe in place of .ci/run. Without it a contributor
would copy their build folders into the container, where every workflow stops at configure
("CMakeCache.txt directory ... is different"), or run a line whose container cannot write
its builds, starts elsewhere or lacks CI=true. Its line that runs a test script by hand
against a build: without it that line could name a script or an option that is no more.
And its way to see the 32-bit tests skip as on a kernel that cannot run 32-bit programs:
without it that path could show failures, or nothing skipped, where the file says it shows
the skips, or could spoil the contributor's own 32-bit build."""

import hashlib
import os
import pathlib
import re
import sys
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
    """CONTRIBUTING.md's shell block that runs a container: the lines before the engines', and
    those of each engine."""
    lines = block("In a container")
    engines = [number for number, line in enumerate(lines) if line.startswith(("podman ", "docker "))]
    return lines[: engines[0]], lines[engines[0]:]


# Stands in for .ci/run in the container: what it needs of /src.
CI_PROBE = """#!/usr/bin/env bash
set -eu
[[ ${CI:-} == true ]] || { echo "CI is '${CI:-}', not true" >&2; exit 91; }
cd "$(dirname "$0")/.."
cmake --preset default >/dev/null
echo ran >build/probe
"""
ENGINE = quiztest.TESTS / "container_engine.py"
# name: (a change of an engine's line, whether the run passes): the first as written, the
# others what the engine must refuse, which shows the stand-in acting on the line.
CONTAINER_CHANGES = {
    "as written": (lambda line: line, True),
    "the clone mounted read-only": (lambda line: line.replace(":/src:", ":/src:ro,"), False),
    "another working folder": (lambda line: line.replace("-w /src", "-w /srv"), False),
    "without CI=true": (lambda line: line.replace("-e CI=true ", ""), False),
}


def tree_digest(folder):
    """Each file below `folder` with a digest of its bytes."""
    return {str(path.relative_to(folder)): hashlib.sha256(path.read_bytes()).hexdigest()
            for path in sorted(pathlib.Path(folder).rglob("*")) if path.is_file()}


class Contributing(quiztest.TestCase):
    @quiztest.needs("git")
    def test_from_a_used_checkout_the_container_command_runs_ci_in_the_clone(self):
        steps, engines = container_lines()
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            checkout = scratch / "checkout"
            quiztest.copy_source(checkout)
            quiztest.write_executable(checkout / ".ci" / "run", CI_PROBE)
            env = {**os.environ, **GIT_USER}
            for command in (["git", "init", "-q"], ["git", "add", "-A"], ["git", "commit", "-q", "-m", "used"]):
                self.assertRuns(command, cwd=checkout, env=env)
            self.configure(checkout / "build" / "default", source=checkout, preset="default")
            # The steps as written, but for the folder they make, which is the test's own.
            clone = scratch / "clone"
            script = "\n".join(steps).replace("/tmp/quiz", str(clone))
            self.assertNotEqual(script, "\n".join(steps), "the steps make /tmp/quiz")
            self.assertRuns(["sh", "-c", f"set -e\n{script}"], cwd=checkout)
            tools = scratch / "bin"
            tools.mkdir()
            for engine in ("podman", "docker"):
                quiztest.write_executable(tools / engine, f'#!/bin/sh\nexec {sys.executable} {ENGINE} "$@"\n')
            env = {**os.environ, "PATH": f"{tools}{os.pathsep}{os.environ['PATH']}"}
            env.pop("CI", None)
            for line in engines:
                for name, (change, passes) in CONTAINER_CHANGES.items():
                    changed = change(line)
                    with self.subTest(name, line=changed):
                        if name != "as written":
                            self.assertNotEqual(changed, line, "the change changes nothing")
                        # What the steps left stays: a build folder copied in must fail the configure.
                        (clone / "build" / "probe").unlink(missing_ok=True)
                        done = quiztest.run_captured(["sh", "-c", changed], cwd=clone, env=env, timeout=600)
                        self.assertEqual(done.returncode == 0, passes, quiztest.outcome(done))
                        if passes:
                            self.assertEqual((clone / "build" / "probe").read_text(encoding="utf-8"), "ran\n")
                            self.assertTrue((clone / "build" / "default" / "CMakeCache.txt").is_file())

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
            # The contributor's own 32-bit build, which the block must leave as it was.
            self.assertRuns([self.args.cmake, "--preset", "windows-x86"], cwd=copy)
            listing = [self.args.ctest, "--preset", "windows-x86", "-N", "-V", "--output-junit", scratch / "listed"]
            listed_before = self.assertRuns(listing, cwd=copy).stdout
            builds_before = {folder.name: tree_digest(folder) for folder in (copy / "build").iterdir()}
            # As written, but for the file in /tmp, which is the test's own.
            script = "\n".join(lines).replace("/tmp/no-loader", str(scratch / "no-loader"))
            script = script.replace("cmake ", f"{self.args.cmake} ").replace("ctest ", f"{self.args.ctest} ")
            junit = scratch / "junit.xml"
            self.assertRuns(["bash", "-c", f"set -e\n{script} --output-junit {junit}"], cwd=copy)
            cases = list(ET.parse(junit).getroot().iter("testcase"))
            self.assertEqual({name: tree_digest(copy / "build" / name) for name in builds_before}, builds_before,
                             "build folders that the block did not make")
            self.assertEqual(self.assertRuns(listing, cwd=copy).stdout.decode(), listed_before.decode(),
                             "what the contributor's next `ctest --preset windows-x86` runs")
        skipped = {case.get("name"): summarize.reason(case.findtext("system-out"))
                   for case in cases if case.find("skipped") is not None}
        self.assertIn("windows-x86.dialogue", skipped, "the runs of quiz.exe are skipped")
        self.assertEqual(set(skipped.values()), {quiztest.unrunnable_reason(32)}, skipped)
        self.assertEqual([case.get("name") for case in cases if case.get("status") not in ("run", "notrun")], [],
                         "tests that failed")


if __name__ == "__main__":
    quiztest.main(runs_program=False)
