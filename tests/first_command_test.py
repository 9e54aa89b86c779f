"""The README's first command, as written, in a copy of the source on a machine that has
only what the README says it needs: CMake, Ninja and a C++ compiler; then its install
command, and the quiz it installed.

Where the host allows a private mount namespace, GoogleTest and Python are hidden in it,
so the run proves that the command needs neither. Everywhere, the configure must not
have looked for them: every lookup leaves its result in the build's cache."""

import glob
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import tempfile

import dialogue
import quiztest

SOURCE = pathlib.Path(__file__).resolve().parent.parent
# Where Debian's GoogleTest packages put what CMake would find.
GOOGLETEST = ["/usr/include/gtest", "/usr/include/gmock", "/usr/src/googletest", *glob.glob("/usr/lib/*/cmake/GTest")]
# The strongest first: root's own namespace, else one inside a user namespace (a normal
# user, or root in a container without CAP_SYS_ADMIN). Some hosts allow neither.
NAMESPACES = {
    "a private mount namespace": ["unshare", "--mount", "--propagation", "private"],
    "a mount namespace in a user namespace": ["unshare", "--mount", "--propagation", "private", "--map-root-user"],
}
TEST_TOOL_ENTRY = re.compile(r"^(?![/#])\S*(?:python|gtest|gmock)\S*:", re.IGNORECASE | re.MULTILINE)


def install_command():
    """The README's line that installs the build, and the folder its text promises the quiz in."""
    line = quiztest.readme_command("cmake --install ")
    promise = re.search(r"install what the first command built into `([^`]+)`",
                        quiztest.README.read_text(encoding="utf-8"))
    return line, promise[1]


def default_compiler():
    """The C++ compiler a build takes when nothing names one: $CXX, or else c++."""
    return os.path.realpath(shutil.which(os.environ.get("CXX") or "c++"))


def pythons():
    """Every Python on PATH, by every name it goes by."""
    folders = os.environ.get("PATH", "").split(os.pathsep)
    return sorted({path for folder in folders if folder for path in glob.glob(os.path.join(folder, "python*"))})


def namespace():
    """The strongest private mount namespace this host allows, or None."""
    if shutil.which("unshare") is None:
        return None
    for name, command in NAMESPACES.items():
        if quiztest.run_captured([*command, "true"], stdin=subprocess.DEVNULL).returncode == 0:
            return name, command
    return None


def hiding_script(command, blank):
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


class ReadmeBuild(quiztest.TestCase):
    """What the README's build commands share: a copy of the source to run them in."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = pathlib.Path(scratch.name)
        self.copy = self.scratch / "quiz"
        shutil.copytree(SOURCE, self.copy, ignore=shutil.ignore_patterns("build", ".git", "__pycache__"))
        self.dialogue = b"\n".join(dialogue.all_right_lines()) + b"\n"

    def assertBuildsAndStartsTheQuiz(self, command):
        """`command` run in the copy, without the test tools where the host allows, answering every question right."""
        blank = self.scratch / "blank"
        blank.write_bytes(b"")
        private = namespace()
        if private:
            print(f"the test tools are hidden in {private[0]}")
            run = [*private[1], "sh", "-c", hiding_script(command, blank)]
        else:
            print("no namespace here: the test tools stay, and only the build's cache shows what was looked for")
            run = ["sh", "-c", command]
        done = quiztest.run_captured(run, cwd=self.copy, input=dialogue.KEYS + b"\n", timeout=600)
        self.assertEqual(done.returncode, 0, f"{command}: {quiztest.outcome(done)}")
        self.assertEqual(done.stderr, b"", "standard error")
        self.assertTrue(done.stdout.endswith(b"\n" + self.dialogue), done.stdout[-2000:].decode(errors="replace"))
        caches = {path: path.read_text(encoding="utf-8") for path in self.copy.glob("**/CMakeCache.txt")}
        self.assertTrue(caches, "the command left no build")
        for path, cache in caches.items():
            self.assertEqual(TEST_TOOL_ENTRY.findall(cache), [], f"{path} holds lookups of test tools")
            # A machine may have no other compiler than its default one.
            compiler = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", cache, re.MULTILINE)[1]
            self.assertEqual(os.path.realpath(compiler), default_compiler(), f"{path}: the compiler taken")


class FirstCommand(ReadmeBuild):
    def test_builds_and_starts_the_quiz_without_the_test_tools_then_installs_it(self):
        command = quiztest.readme_commands()[0]
        self.assertTrue(command.startswith("cmake "), f"the README opens with {command!r}")
        self.assertBuildsAndStartsTheQuiz(command)

        # The install line as written, with a home of its own for the ~ in it.
        line, promised = install_command()
        home = self.scratch / "home"
        env = {**os.environ, "HOME": str(home)}
        self.assertRuns(["sh", "-c", line], cwd=self.copy, env=env)
        installed = pathlib.Path(promised.replace("~", str(home), 1)) / "quiz"
        self.assertTrue(installed.is_file(), f"{line} installed no {installed}")
        # Found by name once the README's line for a shell that does not know the folder yet has run.
        path_line = quiztest.readme_command("export PATH=")
        done = quiztest.run_captured(["sh", "-c", f"{path_line}\nquiz"], env=env, input=dialogue.KEYS + b"\n")
        self.assertEqual(done.stdout, self.dialogue, quiztest.outcome(done))
        self.assertEqual(done.returncode, 0)


if __name__ == "__main__":
    quiztest.main(runs_program=False)
