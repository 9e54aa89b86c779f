"""What the test files share beside pytest's own: the package that names a missing tool,
the one way a test skips for it, running a command with its output kept, a copy of the
source, and a PATH that lacks some programs."""

import importlib
import importlib.util
import os
import pathlib
import shutil
import subprocess
import tempfile

import pytest

import summarize

TESTS = pathlib.Path(__file__).resolve().parent
ROOT = TESTS.parent
TIMEOUT = 60
# The word size of each Windows program, by the name the tests give it.
BITS = {"x86": 32, "x64": 64}


def _packages():
    """tests/packages.txt's rows: the package of each tool, the tools that each workflow needs
    to start, and the tools of each kind."""
    packages, workflows, kinds = {}, {}, {}
    for line in (TESTS / "packages.txt").read_text(encoding="ascii").splitlines():
        if line.strip() and not line.startswith("#"):
            kind, name, package, *needed_by = line.split()
            packages[name] = package
            kinds.setdefault(kind, []).append(name)
            for workflow in filter(None, ",".join(needed_by).split(",")):
                workflows.setdefault(workflow, []).append(name)
    return packages, workflows, kinds


PACKAGES, WORKFLOW_NEEDS, KINDS = _packages()


def missing(name):
    """Why a test cannot run without `name`, a tool of tests/packages.txt."""
    return f"{os.path.basename(name)} is missing (install {PACKAGES[name]})"


def skip(reason):
    """Skips the test, or the module where called at its top, for `reason`, a tool missing
    here (which tests/summarize.py refuses with CI=true)."""
    pytest.skip(reason, allow_module_level=True)


def need(name):
    """The path of the program `name` of tests/packages.txt, or the test is skipped, naming its package."""
    path = shutil.which(name)
    if path is None:
        skip(missing(name))
    return path


def need_module(name):
    """The module `name` of tests/packages.txt, or the test file is skipped, naming its package."""
    try:
        return importlib.import_module(name)
    except ImportError:
        skip(missing(name))


def unrunnable(bits):
    """Why the runs of a `bits`-bit quiz.exe are skipped on a kernel that cannot start its loader:
    for 32 bits, the one skip that CI accepts, a fault of the host and not of the project."""
    return summarize.CANNOT_RUN.format(bits=bits)


def need_every_tool():
    """Skips the module unless every tool of tests/packages.txt is here, as CI=true requires."""
    # shutil.which takes a path too, where the row names one.
    lacking = [name for name in KINDS.get("program", []) if not shutil.which(name)]
    lacking += [name for name in KINDS.get("module", []) if importlib.util.find_spec(name) is None]
    if lacking:
        skip(", ".join(map(missing, lacking)))


def run(command, **kwargs):
    """Runs `command` to its end, with what it wrote in `.stdout` and `.stderr`.

    The output goes to files, not pipes: a wineserver that the run starts inherits them
    and would hold a pipe open for seconds after the program ends.
    """
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        kwargs.setdefault("stdout", out)
        kwargs.setdefault("stderr", err)
        kwargs.setdefault("timeout", TIMEOUT)
        done = subprocess.run(command, check=False, **kwargs)
        out.seek(0)
        err.seek(0)
        done.stdout, done.stderr = out.read(), err.read()
    return done


def outcome(done):
    """How a run ended, for a failure message."""
    return f"exit status {done.returncode}, standard error {done.stderr[-1500:]!r}"


def check(command, **kwargs):
    """Runs `command`, which must succeed; fails with the command and the tail of what it said."""
    kwargs.setdefault("timeout", 600)
    done = run(command, **kwargs)
    said = (done.stdout + done.stderr).decode(errors="replace")[-2000:]
    assert done.returncode == 0, f"{' '.join(map(str, command))}: exit status {done.returncode}: {said}"
    return done


def pack(build, out, env=None, as_user=()):
    """CPack run on `build` into `out` (by `as_user`, a command that runs it as another user):
    the archive's path and its checksum file's."""
    check([*as_user, "cpack", "--config", pathlib.Path(build) / "CPackConfig.cmake", "-B", out], env=env)
    (archive,) = pathlib.Path(out).glob("*.zip")
    return archive, archive.with_name(archive.name + ".sha256")


def copy_source(folder, git=False):
    """A copy of the source tree into `folder`, without its builds, and without its git history unless `git`."""
    ignored = ["build", "__pycache__", ".pytest_cache"] + ([] if git else [".git"])
    return pathlib.Path(shutil.copytree(ROOT, folder, ignore=shutil.ignore_patterns(*ignored)))


def path_without(folder, hidden):
    """A folder of links to every program on PATH but those whose names `hidden(name)` holds:
    the PATH of a machine that lacks them."""
    folder = pathlib.Path(folder)
    folder.mkdir()
    for directory in reversed(os.environ["PATH"].split(os.pathsep)):
        if os.path.isdir(directory):
            for name in os.listdir(directory):
                if not hidden(name):
                    (folder / name).unlink(missing_ok=True)
                    (folder / name).symlink_to(os.path.join(directory, name))
    return str(folder)
