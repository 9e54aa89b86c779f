"""CONTRIBUTING.md's way to run every test in a container, from a checkout that a contributor
has used, with build folders in it: the command's own steps up to the container, then a
configure where the container would make it. Without this a contributor would copy their
build folders into the container, where every workflow stops at configure ("CMakeCache.txt
directory ... is different")."""

import os
import pathlib
import shutil
import tempfile

import quiztest

CONTRIBUTING = quiztest.TESTS.parent / "CONTRIBUTING.md"
GIT_USER = {"GIT_AUTHOR_NAME": "quiz", "GIT_AUTHOR_EMAIL": "quiz@invalid", "GIT_COMMITTER_NAME": "quiz",
            "GIT_COMMITTER_EMAIL": "quiz@invalid"}


def container_lines():
    """The lines of CONTRIBUTING.md's shell block that runs a container: those before it, and the container's."""
    section = CONTRIBUTING.read_text(encoding="utf-8").split("\n## In a container\n", 1)[1]
    block = section.split("```sh\n", 1)[1].split("```", 1)[0].splitlines()
    engines = [number for number, line in enumerate(block) if line.startswith(("podman ", "docker "))]
    return block[: engines[0]], block[engines[0]]


class ContainerCommand(quiztest.TestCase):
    def test_from_a_used_checkout_the_container_gets_a_tree_it_can_configure(self):
        steps, engine = container_lines()
        self.assertIn("bash .ci/run", engine)
        self.assertIn('"$PWD:/src', engine, "the container is given the folder the steps end in")
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            checkout = scratch / "checkout"
            shutil.copytree(self.args.source, checkout, ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))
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


if __name__ == "__main__":
    quiztest.main(runs_program=False, needs=["git"])
