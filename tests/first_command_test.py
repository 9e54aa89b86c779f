"""The README's commands to build, start and install the quiz, as written, each in a copy of
the source, with a PATH that has no Python: a machine with only what the README says the
first command needs, CMake, Ninja and a C++17 compiler, whichever it is (the default one,
the one CXX names, or clang alone). Without it a newcomer would meet a first command that
needs the test tools, ignores their compiler or stops on a machine with clang alone, an
install that puts the quiz elsewhere or that a new login does not find, CMake's usual
commands that do not build it or whose install (or Debian's, of build type None) installs
nothing, a Windows workflow that stops on a missing tool naming the program but not its
package, a README that names a CMake too old to read the presets,
or a line to install the first command's tools that names a package that Debian lacks or
one that does not hold a tool the first command uses.
What CMake looked for shows in the build's cache: no lookup of a test tool."""

import json
import os
import pathlib
import re
import shutil
import subprocess

import pytest

import dialogue
import documents
import tools

TEST_TOOL_ENTRY = re.compile(r"^(?![/#])\S*(python|pytest)\S*:", re.IGNORECASE | re.MULTILINE)
# The compilers of the GNU collection by every name they go by, which a clang-only machine lacks.
GNU_COMPILER = re.compile(r"^(.*-)?(g\+\+|gcc|c\+\+|cc)(-[\d.]+)?$")
PYTHON = re.compile(r"^(python|pytest|pydoc|pip)")
# The first CMake that reads each version of the presets' schema (cmake-presets(7)).
PRESETS_SCHEMA_CMAKE = {1: (3, 19), 2: (3, 20), 3: (3, 21), 4: (3, 23), 5: (3, 24), 6: (3, 25), 7: (3, 27),
                        8: (3, 28), 9: (3, 30), 10: (3, 31)}
DIALOGUE = b"\n".join(dialogue.all_right_lines()) + b"\n"


def first_command():
    """The first block's last line; the lines before it install what it needs."""
    return documents.README.blocks()[0][-1]


def path_without_python(scratch, also=lambda name: False):
    return tools.path_without(scratch / "bin", lambda name: PYTHON.match(name) or also(name))


def assert_builds_and_starts_the_quiz(command, copy, env, compiler):
    """`command` run in `copy`, answering every question right; the build took `compiler`."""
    done = tools.run(["sh", "-c", command], cwd=copy, input=dialogue.KEYS + b"\n", timeout=600, env=env)
    assert done.returncode == 0, f"{command}: {tools.outcome(done)}"
    assert done.stderr == b""
    assert done.stdout.endswith(b"\n" + DIALOGUE), done.stdout[-2000:].decode(errors="replace")
    caches = {path: path.read_text(encoding="utf-8") for path in copy.glob("**/CMakeCache.txt")}
    assert caches, "the command left no build"
    for path, cache in caches.items():
        assert TEST_TOOL_ENTRY.findall(cache) == [], f"{path} holds lookups of test tools"
        taken = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.*)$", cache, re.MULTILINE)[1]
        assert os.path.realpath(taken) == os.path.realpath(shutil.which(compiler, path=env["PATH"])), path


def test_builds_installs_and_is_found(scratch):
    copy = tools.copy_source(scratch / "quiz")
    env = {**os.environ, "PATH": path_without_python(scratch)}
    env.pop("CXX", None)
    assert_builds_and_starts_the_quiz(first_command(), copy, env, "c++")

    # A new user's home, and the PATH that its login makes before the install.
    home = scratch / "home"
    shutil.copytree("/etc/skel", home, symlinks=True)
    login = ["env", "-i", f"HOME={home}", "bash", "-l", "-c"]
    old_path = tools.check([*login, 'printf %s "$PATH"']).stdout.decode()
    tools.check(["sh", "-c", documents.README.command("cmake --install ")], cwd=copy, env={**env, "HOME": str(home)})
    installed = home / ".local" / "bin" / "quiz"
    assert installed.is_file()
    # A new login finds it; a shell that kept the old PATH does, once the README's line has run.
    done = tools.run([*login, "command -v quiz"], stdin=subprocess.DEVNULL)
    assert done.stdout.decode().strip() == str(installed), f"a new login: {tools.outcome(done)}"
    old_shell = ["env", "-i", f"HOME={home}", f"PATH={old_path}", "sh", "-c"]
    assert tools.run([*old_shell, "command -v quiz"]).returncode != 0, "the old PATH finds it already"
    done = tools.run([*old_shell, f"{documents.README.command('export PATH=')}\nquiz"], input=dialogue.KEYS + b"\n")
    assert (done.returncode, done.stdout) == (0, DIALOGUE), tools.outcome(done)

    # The README's inline commands of the quiz, as built and as installed, each as written, in the
    # folder of the first command and with answers.txt holding the right answers: each writes the
    # dialogue of those answers, or its first lines (into head, say). One that names the file as an
    # argument, which the quiz ignores, gives the dialogue of no answers (and at a terminal, waits).
    (copy / "answers.txt").write_bytes(dialogue.one_per_line(dialogue.KEYS))
    programs = {first_command().split("&&")[-1].strip(), "quiz"}
    for command in [span for span in documents.README.inline() if span.split()[0] in programs and " " in span]:
        done = tools.run([*login, command], cwd=copy, stdin=subprocess.DEVNULL)
        whole_lines = done.stdout.endswith(b"\n") and DIALOGUE.startswith(done.stdout)
        assert done.returncode == 0 and whole_lines, f"README.md: `{command}`: {tools.outcome(done)}, " \
            f"{dialogue.first_difference(done.stdout, DIALOGUE)}"


MACHINES = {
    "CXX names clang++": lambda scratch: {"CXX": "clang++", "PATH": path_without_python(scratch)},
    "clang alone on PATH": lambda scratch: {"PATH": path_without_python(scratch, GNU_COMPILER.match)},
}


@pytest.mark.parametrize("machine", MACHINES.values(), ids=MACHINES)
def test_builds_with_whichever_compiler_the_machine_has(scratch, machine):
    tools.need("clang++")
    env = {**{name: value for name, value in os.environ.items() if name != "CXX"}, **machine(scratch)}
    assert_builds_and_starts_the_quiz(first_command(), tools.copy_source(scratch / "quiz"), env, "clang++")


# The usual commands as the README gives them, and as Debian's packaging runs them: its build type None.
USUAL_BUILD_TYPES = {"as written": "", "Debian's build type None": " -DCMAKE_BUILD_TYPE=None"}


@pytest.mark.parametrize("build_type", USUAL_BUILD_TYPES.values(), ids=USUAL_BUILD_TYPES)
def test_cmakes_usual_commands_build_with_make_and_install(scratch, build_type):
    tools.need("make")
    env = {**os.environ, "PATH": path_without_python(scratch)}
    env.pop("CXX", None)
    copy = tools.copy_source(scratch / "quiz")
    command = documents.README.command("cmake -B build ").replace("cmake -B build", f"cmake -B build{build_type}", 1)
    assert_builds_and_starts_the_quiz(command, copy, env, "c++")
    assert (copy / "build" / "Makefile").is_file(), "the generator CMake picks by default is make's"
    # An install rule of some build types alone would install nothing here, and exit 0.
    tools.check(["cmake", "--install", "build", "--prefix", scratch / "usr"], cwd=copy, env=env)
    installed = scratch / "usr" / "bin" / "quiz"
    assert installed.is_file(), \
        f"CMakeLists.txt: cmake --install build, after cmake -B build{build_type}, installed no {installed}"
    done = tools.run([installed], input=dialogue.KEYS + b"\n")
    assert (done.returncode, done.stdout) == (0, DIALOGUE), tools.outcome(done)


def windows_tools():
    """Each program that a Windows workflow cannot start without (tests/packages.txt), with the workflow."""
    return [(workflow, name) for workflow, names in tools.WORKFLOW_NEEDS.items() if workflow.startswith("windows-")
            for name in names]


@pytest.mark.parametrize("workflow, program", windows_tools(), ids="-".join)
def test_a_windows_workflow_names_the_package_of_a_tool_it_lacks(scratch, workflow, program):
    """The README's command of the workflow, as written, on a machine that lacks only `program`, as one
    that has only what the README's first line installs does: it stops, naming the package."""
    for _, name in windows_tools():
        tools.need(name)
    line = documents.README.command(f"cmake --workflow --preset {workflow} ")
    copy = tools.copy_source(scratch / "quiz")
    env = {**os.environ, "PATH": tools.path_without(scratch / "bin", lambda name: name == program)}
    done = tools.run(["sh", "-c", line], cwd=copy, env=env, stdin=subprocess.DEVNULL, timeout=600)
    said = (done.stdout + done.stderr).decode(errors="replace")
    wanted = f"{program} is missing (install {tools.PACKAGES[program]})"
    assert done.returncode != 0 and wanted in " ".join(said.split()), \
        f"cmake/packages.cmake: {line} without {program} said no {wanted!r}: {said[-1500:]}"


def test_the_cmake_the_readme_names_reads_the_presets():
    named = re.search(r"CMake (\d+)\.(\d+)", documents.README.text())
    assert named, "the README names the CMake that the first command needs"
    required = re.search(r"cmake_minimum_required\(VERSION (\d+)\.(\d+)",
                         (tools.ROOT / "CMakeLists.txt").read_text(encoding="utf-8"))
    presets = json.loads((tools.ROOT / "CMakePresets.json").read_text(encoding="utf-8"))
    minimum = presets.get("cmakeMinimumRequired", {})
    assert {
        "the README": tuple(map(int, named.groups())),
        "cmake_minimum_required": tuple(map(int, required.groups())),
        "the presets' cmakeMinimumRequired": (minimum.get("major"), minimum.get("minor")),
    } == dict.fromkeys(["the README", "cmake_minimum_required", "the presets' cmakeMinimumRequired"],
                       PRESETS_SCHEMA_CMAKE[presets["version"]]), f"the CMake that reads presets {presets['version']}"


def test_the_readmes_package_line_installs_what_the_first_command_uses():
    """The README's line that installs the first command's tools, before it in its block (a fresh
    machine has no cmake), names the packages of the build rows of tests/packages.txt, whose
    tools those packages hold here; and apt knows each of them, as written but simulated
    (`apt-get -s`, which needs neither root nor the network)."""
    line = documents.README.blocks()[0][0]
    installs = [part.split() for part in line.split("&&") if "install" in part.split()]
    assert len(installs) == 1, f"README.md: the first block's first line is no one apt-get install: {line!r}"
    named = [word for word in installs[0][installs[0].index("install") + 1:] if not word.startswith("-")]
    rows = {name: tools.PACKAGES[name] for name in tools.KINDS["build"]}
    assert sorted(named) == sorted(rows.values()), \
        f"README.md: {line!r} installs other packages than tests/packages.txt's build rows, {rows}"
    tools.need("apt-get")
    for name, package in rows.items():
        path = shutil.which(name)
        assert path, f"{name}, which the first command uses, is not here"
        done = tools.run(["dpkg-query", "--search", path])
        assert done.stdout.decode().startswith(f"{package}: "), \
            f"tests/packages.txt: {name} ({path}) is not in the package {package}: {tools.outcome(done)}"
    if not any(pathlib.Path("/var/lib/apt/lists").glob("*_Packages*")):
        tools.skip("apt's package lists are empty (run apt-get update as root)")
    done = tools.run(["apt-get", "install", "-s", *named])
    assert done.returncode == 0, f"README.md: {line}: {tools.outcome(done)}"
