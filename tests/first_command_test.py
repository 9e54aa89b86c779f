"""The README's first command, as written, in a copy of the source on a machine that has
only what the README says it needs: CMake, Ninja and a C++17 compiler, whichever it is
(the default one, the one CXX names, or clang alone); then its install command, and who
finds the quiz it installed. Without it a newcomer would meet a first command that needs
the test tools, ignores their compiler or stops on a machine with clang alone, an install
that puts the quiz elsewhere, a README that says a shell finds it where that shell
does not, or a README that names a CMake too old for the build: one that cannot read the
presets stops the first command at once.

Where the host allows a private mount namespace, Python is hidden in it, so the run proves
that the command does not need it. Everywhere, the configure must not have looked for the
test tools: every lookup leaves its result in the build's cache."""

import glob
import json
import os
import pathlib
import re
import shlex
import shutil
import subprocess
import tempfile

import dialogue
import documents
import quiztest

# The strongest first: root's own namespace, else one inside a user namespace (a normal
# user, or root in a container without CAP_SYS_ADMIN). Some hosts allow neither.
NAMESPACES = {
    "a private mount namespace": ["unshare", "--mount", "--propagation", "private"],
    "a mount namespace in a user namespace": ["unshare", "--mount", "--propagation", "private", "--map-root-user"],
}
TEST_TOOL_ENTRY = re.compile(r"^(?![/#])\S*python\S*:", re.IGNORECASE | re.MULTILINE)
# The compilers of the GNU collection by every name they go by, which a clang-only machine lacks.
GNU_COMPILER = re.compile(r"^(.*-)?(g\+\+|gcc|c\+\+|cc)(-[\d.]+)?$")
# The first CMake that reads each version of the presets' schema (cmake-presets(7)).
PRESETS_SCHEMA_CMAKE = {1: (3, 19), 2: (3, 20), 3: (3, 21), 4: (3, 23), 5: (3, 24), 6: (3, 25), 7: (3, 27),
                        8: (3, 28), 9: (3, 30), 10: (3, 31)}
# How a shell that the README says finds the installed quiz is started: a new login reads
# ~/.profile; a new terminal inherits the PATH that the login made earlier.
SHELLS = {
    "login": lambda home, old_path: ["env", "-i", f"HOME={home}", "bash", "-l", "-c", "command -v quiz"],
    "terminal": lambda home, old_path: ["env", "-i", f"HOME={home}", f"PATH={old_path}", "bash", "-i", "-c",
                                        "command -v quiz"],
}


def install_command():
    """The README's line that installs the build, and the folder its text promises the quiz in."""
    install = documents.README.section("Install")
    line = install.command("cmake --install ")
    promise = re.search(r"install what the first command built into `([^`]+)`", install.text())
    return line, promise[1]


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
    hide = [f"mount --bind {blank} {shlex.quote(path)}" for path in pythons()]
    return "\n".join([
        "set -e",
        *hide,
        # The hiding must hold, or the run proves nothing.
        "if command -v python3 >/dev/null; then",
        "    echo 'Python is still there' >&2; exit 90",
        "fi",
        command,
    ])


class ReadmeBuild(quiztest.TestCase):
    """What the README's build commands share: a copy of the source to run them in."""

    def setUp(self):
        scratch = tempfile.TemporaryDirectory()
        self.addCleanup(scratch.cleanup)
        self.scratch = pathlib.Path(scratch.name)
        self.dialogue = b"\n".join(dialogue.all_right_lines()) + b"\n"

    def copy_source(self, name="quiz"):
        return quiztest.copy_source(self.scratch / name)

    def assertBuildsAndStartsTheQuiz(self, command, copy, env=None, compiler=None):
        """`command` run in `copy`, without Python where the host allows, answering every question
        right; the build took `compiler` (by default the one a build takes when nothing names one)."""
        env = env or dict(os.environ)
        compiler = compiler or env.get("CXX") or "c++"
        blank = self.scratch / "blank"
        blank.write_bytes(b"")
        private = namespace()
        if private:
            print(f"Python is hidden in {private[0]}")
            run = [*private[1], "sh", "-c", hiding_script(command, blank)]
        else:
            print("no namespace here: Python stays, and only the build's cache shows what was looked for")
            run = ["sh", "-c", command]
        done = quiztest.run_captured(run, cwd=copy, input=dialogue.KEYS + b"\n", timeout=600, env=env)
        self.assertEqual(done.returncode, 0, f"{command}: {quiztest.outcome(done)}")
        self.assertEqual(done.stderr, b"", "standard error")
        self.assertTrue(done.stdout.endswith(b"\n" + self.dialogue), done.stdout[-2000:].decode(errors="replace"))
        caches = {path: path.read_text(encoding="utf-8") for path in copy.glob("**/CMakeCache.txt")}
        self.assertTrue(caches, "the command left no build")
        for path, cache in caches.items():
            self.assertEqual(TEST_TOOL_ENTRY.findall(cache), [], f"{path} holds lookups of test tools")
            taken = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", cache, re.MULTILINE)[1]
            expected = os.path.realpath(shutil.which(compiler, path=env["PATH"]))
            self.assertEqual(os.path.realpath(taken), expected, f"{path}: the compiler taken")


class FirstCommand(ReadmeBuild):
    def first_command(self):
        command = documents.README.blocks()[0][0]
        self.assertTrue(command.startswith("cmake "), f"the README opens with {command!r}")
        return command

    @quiztest.needs("clang++")
    def test_builds_and_starts_the_quiz_with_whichever_compiler_the_machine_has(self):
        # name: (what the environment changes, the compiler the build must take)
        machines = {
            "CXX names clang++": ({"CXX": "clang++"}, "clang++"),
            "clang alone on PATH": ({"PATH": quiztest.path_without(self.scratch / "clang-only", GNU_COMPILER.match)},
                                    "clang++"),
        }
        for name, (changes, compiler) in machines.items():
            with self.subTest(name):
                env = {**{k: v for k, v in os.environ.items() if k != "CXX"}, **changes}
                copy = self.copy_source(name.replace(" ", "-"))
                self.assertBuildsAndStartsTheQuiz(self.first_command(), copy, env, compiler)

    def test_the_cmake_the_readme_names_reads_the_build(self):
        readme = re.search(r"needs CMake (\d+)\.(\d+) or later", " ".join(documents.README.text().split()))
        self.assertIsNotNone(readme, "the README names the CMake that the first command needs")
        lists = (documents.ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
        required = re.search(r"cmake_minimum_required\(VERSION (\d+)\.(\d+)", lists)
        presets = json.loads((documents.ROOT / "CMakePresets.json").read_text(encoding="utf-8"))
        schema = presets["version"]
        self.assertIn(schema, PRESETS_SCHEMA_CMAKE, "a presets schema this test does not know")
        minimum = presets.get("cmakeMinimumRequired", {})
        self.assertEqual({
            "the README": tuple(map(int, readme.groups())),
            "cmake_minimum_required": tuple(map(int, required.groups())),
            "the presets' cmakeMinimumRequired": (minimum.get("major"), minimum.get("minor")),
        }, dict.fromkeys(["the README", "cmake_minimum_required", "the presets' cmakeMinimumRequired"],
                         PRESETS_SCHEMA_CMAKE[schema]), f"the CMake that reads presets of version {schema}")

    def test_builds_installs_and_is_found_as_the_readme_says(self):
        copy = self.copy_source()
        self.assertBuildsAndStartsTheQuiz(self.first_command(), copy)

        # A home as a new user's, before the install: the PATH that its login makes then.
        home = self.scratch / "home"
        shutil.copytree("/etc/skel", home, symlinks=True)
        old_path = self.assertRuns(["env", "-i", f"HOME={home}", "bash", "-l", "-c", 'printf %s "$PATH"']
                                   ).stdout.decode()
        # The install line as written, with that home for the ~ in it.
        line, promised = install_command()
        env = {**os.environ, "HOME": str(home)}
        self.assertRuns(["sh", "-c", line], cwd=copy, env=env)
        installed = pathlib.Path(promised.replace("~", str(home), 1)) / "quiz"
        self.assertTrue(installed.is_file(), f"{line} installed no {installed}")

        # The shell that the README says finds it does; one that inherits the old PATH does not,
        # until the README's line for such a shell has run.
        readme = " ".join(documents.README.text().split())
        claim = re.search(r"so a new (\w+) finds `quiz`", readme)
        self.assertIsNotNone(claim, "the README says which shell finds the installed quiz")
        self.assertIn(claim[1], SHELLS, f"a new {claim[1]}: not a shell this test knows how to start")
        done = quiztest.run_captured(SHELLS[claim[1]](home, old_path), stdin=subprocess.DEVNULL)
        self.assertEqual(done.stdout.decode().strip(), str(installed), f"a new {claim[1]}: {quiztest.outcome(done)}")
        done = quiztest.run_captured(SHELLS["terminal"](home, old_path), stdin=subprocess.DEVNULL)
        self.assertNotEqual(done.returncode, 0, "a shell with the old PATH found quiz: the README's advice is moot")
        path_line = documents.README.command("export PATH=")
        done = quiztest.run_captured(["env", "-i", f"HOME={home}", f"PATH={old_path}", "sh", "-c",
                                      f"{path_line}\nquiz"],
                                     input=dialogue.KEYS + b"\n")
        self.assertEqual(done.stdout, self.dialogue, quiztest.outcome(done))
        self.assertEqual(done.returncode, 0)


if __name__ == "__main__":
    quiztest.main(runs_program=False)
