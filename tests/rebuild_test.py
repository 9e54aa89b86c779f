"""The Windows release built again. Without these a user checking a release against its
source, or a packager building it again, would get other bytes: from another folder, at
another time, in another time zone, umask, locale, home or environment, from a source
without git history (a source archive, a copy without .git), from a packager whose file
system lists files in another order, or packed by another user than the one who made the
release. The archive's entries are in name order and dated from the commit (or
SOURCE_DATE_EPOCH) in UTC. And a contributor who edits what quiz.exe or its archive is
made from (the manifest, the version details, the guide, the licence) would ship the old
file after a build that did not see the edit, or an empty text where a placeholder of it
is misspelt; a packager without git would have no build at all.

The word size changes none of this but the second build's bytes, so the 32-bit build
runs that case alone.

Debian's reprotest varies such settings too, but not under a container's default
confinement: every build it runs goes through `setarch -R`, and the personality() call
behind that is refused there."""

import os
import pathlib
import struct
import tempfile
import time
import zipfile

import pytest

import tools

ZIP_TIME_STEP = 2
# Times that no commit of this project has: 2009-02-13 and 2011-03-13, odd seconds.
OVERRIDE_EPOCH = 1234567891
PACKAGING_EPOCH = 1300000001
# The times of a source's commits, one after the other: 2014-05-13 and 2017-07-14.
FIRST_COMMIT_EPOCH = 1400000001
NEXT_COMMIT_EPOCH = 1500000001
# What a build without a commit to date it is dated: 1980-01-01 00:01, UTC.
NO_COMMIT_EPOCH = 315576060
# What a packager's machine may be set to, the date line between them: UTC, Tokyo's and
# Los Angeles' time, spelt out so that no time zone database is needed.
TIME_ZONES = ("UTC0", "JST-9", "PST8PDT,M3.2.0,M11.1.0")
# What a second builder's machine is set to otherwise (umask 077 keeps files from the group).
SECOND_MACHINE = {"TZ": "LINT-14", "LC_ALL": "C.UTF-8", "LANGUAGE": "fr", "HOME": "/nonexistent",
                  "QUIZ_SECOND_MACHINE": "yes"}
SECOND_UMASK = 0o077
MARKER = "edited-after-the-first-build"
# Info-ZIP's extra field of an entry's owner, and the user and group that root packs as besides itself.
UNIX_OWNER = 0x7875
NOBODY = 65534


def add_comment(text):
    # Right after the XML declaration, which must stay first.
    declaration, rest = text.split("\n", 1)
    return f"{declaration}\n<!-- {MARKER} -->\n{rest}"


# name: (the file edited, the edit, where the edit shows, and as which bytes)
EDITS = {
    "the manifest": ("src/quiz-win32.manifest.in", add_comment, "quiz.exe", MARKER.encode("ascii")),
    # Resource strings are stored as UTF-16.
    "the resource script": ("src/quiz-win32.rc.in", lambda text: f'{text}\nSTRINGTABLE\nBEGIN\n    1 "{MARKER}"\nEND\n',
                            "quiz.exe", MARKER.encode("utf-16-le")),
    "the archive's guide": ("packaging/README-windows.txt", lambda text: f"{text}\n{MARKER}\n", "README.txt",
                            MARKER.encode("ascii")),
    "the licence": ("LICENSE", lambda text: f"{text}\n{MARKER}\n", "LICENSE.txt", MARKER.encode("ascii")),
}


def without_source_date_epoch():
    """This environment, but for SOURCE_DATE_EPOCH: a build then dates itself."""
    return {name: value for name, value in os.environ.items() if name != "SOURCE_DATE_EPOCH"}


def first_difference(a, b):
    return next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))


def pe_time_stamp(data):
    header = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, header + 8)[0]


def wait_past(path):
    """Until later than `path` was written by more than a ZIP time step, so that file times would show."""
    time.sleep(max(0.0, os.stat(path).st_mtime + ZIP_TIME_STEP + 0.5 - time.time()))


def assert_same_bytes(first, second):
    a, b = first.read_bytes(), second.read_bytes()
    same = a == b  # not in the assert, whose comparison of the bytes would take minutes
    assert same, f"{first} and {second} differ from byte {first_difference(a, b)}"


class Builds:
    """Builds of this build's preset in folders of their own, from a source of their own where given."""

    def __init__(self, option, folder):
        self.build = pathlib.Path(option("build"))
        self.preset = option("preset")
        self.folder = folder
        self.second = None

    def dated(self):
        """A build of this source dated by SOURCE_DATE_EPOCH, made once."""
        if not (self.folder / "dated-build").is_dir():
            self.make("dated-build", env={**os.environ, "SOURCE_DATE_EPOCH": str(OVERRIDE_EPOCH)})
        return self.folder / "dated-build"

    def make(self, name, source=tools.ROOT, env=None, as_user=(), options=()):
        build = self.folder / name
        tools.check([*as_user, "cmake", "--preset", self.preset, "-S", source, "-B", build, "-DQUIZ_BUILD_TESTS=OFF",
                     *options], cwd=source, env=env)
        tools.check([*as_user, "cmake", "--build", build], env=env)
        return build

    def assert_same_release(self, first, second, env=None):
        """The two builds' quiz.exe, archives and checksum files are the same bytes."""
        assert_same_bytes(first / "quiz.exe", second / "quiz.exe")
        archives = [tools.pack(first, self.folder / f"{first.name}-out"),
                    tools.pack(second, self.folder / f"{second.name}-out", env)]
        assert archives[0][0].name == archives[1][0].name
        for first_file, second_file in zip(*archives):
            assert_same_bytes(first_file, second_file)

    def assert_dated_from(self, build, epoch):
        """quiz.exe's PE header and every entry of the archive carry `epoch`, whatever
        SOURCE_DATE_EPOCH says when the archive is made; the entries are in name order."""
        stamp = pe_time_stamp((build / "quiz.exe").read_bytes())  # not in the assert, which would show the bytes
        assert stamp == epoch, f"{build / 'quiz.exe'}: its PE header is dated {stamp}, where {epoch} is expected"
        # A ZIP entry holds a time without a zone, to the even second: UTC here.
        expected = time.gmtime(epoch - epoch % ZIP_TIME_STEP)[:6]
        unset = without_source_date_epoch()
        for packaging in (unset, {**unset, "SOURCE_DATE_EPOCH": str(PACKAGING_EPOCH)}):
            folder = self.folder / f"{build.name}-{packaging.get('SOURCE_DATE_EPOCH')}"
            archive, _ = tools.pack(build, folder, packaging)
            with zipfile.ZipFile(archive) as contents:
                names = contents.namelist()
                assert names == sorted(names), "entries in name order, not the file system's"
                for entry in contents.infolist():
                    assert entry.date_time == expected, (entry.filename, packaging.get("SOURCE_DATE_EPOCH"))


@pytest.fixture(scope="module")
def builds(option):
    tools.need("git")
    with tempfile.TemporaryDirectory() as folder:
        yield Builds(option, pathlib.Path(folder))


def test_a_second_build_on_another_machine_gives_identical_files(builds):
    wait_past(builds.build / "quiz.exe")
    env = {**os.environ, **SECOND_MACHINE}
    umask = os.umask(SECOND_UMASK)  # inherited by every process of the second build
    try:
        source = tools.copy_source(builds.folder / "second-source", git=True)
        build = builds.make("second-build", source, env)
        builds.assert_same_release(builds.build, build, env)
    finally:
        os.umask(umask)
    builds.second = source, build


def owners(archive):
    """The user and group ids that each entry of `archive` records (Info-ZIP's Unix extra field)."""
    found = []
    with zipfile.ZipFile(archive) as contents:
        for entry in contents.infolist():
            extra = entry.extra
            while len(extra) >= 4:
                kind, size = struct.unpack_from("<HH", extra)
                if kind == UNIX_OWNER:
                    _, uid_size = struct.unpack_from("<BB", extra, 4)
                    uid = int.from_bytes(extra[6:6 + uid_size], "little")
                    gid = int.from_bytes(extra[7 + uid_size:7 + uid_size + extra[6 + uid_size]], "little")
                    found.append((entry.filename, uid, gid))
                extra = extra[4 + size:]
    return found


def test_built_and_packed_by_another_user_gives_one_archive(builds):
    """The archive records no ids of whoever packed it: root builds and packs it again as
    nobody, which must give root's archive."""
    if os.geteuid() != 0:
        archive, _ = tools.pack(builds.build, builds.folder / "packed-here")
        assert {(uid, gid) for _, uid, gid in owners(archive)} <= {(0, 0)}, "ids recorded"
        return
    nobody = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--"]
    builds.folder.chmod(0o755)
    folder = builds.folder / "nobodys"
    folder.mkdir()
    os.chown(folder, NOBODY, NOBODY)
    source = tools.copy_source(folder / "source")
    # Nobody's own, whatever the clone's modes: one that only its owner may read (a clone in
    # mktemp -d, a umask of 077) would be nobody's to read otherwise.
    for path in [source, *source.rglob("*")]:
        os.lchown(path, NOBODY, NOBODY)
    env = {**os.environ, "SOURCE_DATE_EPOCH": str(OVERRIDE_EPOCH)}
    build = builds.make(folder / "build", source, env, nobody)
    archives = [tools.pack(builds.dated(), builds.folder / "packed-by-root")[0],
                tools.pack(build, folder / "out", env, nobody)[0]]
    assert [{(uid, gid) for _, uid, gid in owners(archive)} <= {(0, 0)} for archive in archives] == [True, True], \
        "ids recorded"
    assert_same_bytes(*archives)


def test_each_edit_reaches_what_ships_in_the_next_build(builds):
    source, build = builds.second or (None, None)
    if build is None:
        source = tools.copy_source(builds.folder / "edited-source", git=True)
        build = builds.make("edited-build", source)
    # One edit after another in the one build folder, each followed by a build alone:
    # configuring again would hide a dependency that the build lost.
    for name, (path, change, shipped_file, marker) in EDITS.items():
        # Not in the asserts, whose explanation would show the whole file.
        found = marker in shipped(build, shipped_file)
        assert not found, f"the marker before the edit of {name}"
        edited = source / path
        edited.write_text(change(edited.read_text(encoding="ascii")), encoding="ascii")
        tools.check(["cmake", "--build", build])
        found = marker in shipped(build, shipped_file)
        assert found, f"{shipped_file} carries the edit of {name}"


def shipped(build, name):
    """The bytes of `name` in the archive that CPack makes of `build` now."""
    archive, _ = tools.pack(build, build / "package")
    with zipfile.ZipFile(archive) as contents:
        return contents.read(name)


def test_a_source_without_git_history_builds_the_same_bytes_twice(builds):
    """The first build also on a machine without git, as a packager's may be: CMake finds no Git there."""
    unset = without_source_date_epoch()
    source = tools.copy_source(builds.folder / "source-without-git")
    without_git = {**unset, "PATH": tools.path_without(builds.folder / "bin-without-git", lambda name: name == "git")}
    first = builds.make("without-git-first", source, without_git, options=["-DCMAKE_DISABLE_FIND_PACKAGE_Git=ON"])
    wait_past(first / "quiz.exe")
    second = builds.make("without-git-second", source, unset)
    builds.assert_same_release(first, second, unset)
    builds.assert_dated_from(second, NO_COMMIT_EPOCH)


def test_packing_in_any_time_zone_gives_one_archive(builds):
    archives = [tools.pack(builds.build, builds.folder / zone.replace(",", "-"), {**os.environ, "TZ": zone})[0]
                .read_bytes() for zone in TIME_ZONES]
    assert [archive == archives[0] for archive in archives] == [True] * len(TIME_ZONES), TIME_ZONES


def commit(source, epoch):
    """A commit of all of `source`, of the time `epoch`, by nobody's settings but these."""
    env = {**without_source_date_epoch(), "GIT_AUTHOR_DATE": f"@{epoch}", "GIT_COMMITTER_DATE": f"@{epoch}"}
    git = ["git", "-C", source, "-c", "user.name=quiz", "-c", "user.email=quiz@example.invalid",
           "-c", "commit.gpgsign=false"]
    tools.check([*git, "add", "--all"], env=env)
    tools.check([*git, "commit", "--quiet", "--allow-empty", "--message", f"at {epoch}"], env=env)


def test_the_times_written_are_the_commits_and_follow_a_new_one(builds):
    """Without SOURCE_DATE_EPOCH, whatever the environment of the tests holds: dated by the
    source's last commit, and after a new commit a build alone, in the folder kept from
    before as a contributor keeps it, dates by the new one."""
    unset = without_source_date_epoch()
    source = tools.copy_source(builds.folder / "committed-source")
    tools.check(["git", "init", "--quiet", source], env=unset)
    commit(source, FIRST_COMMIT_EPOCH)
    build = builds.make("committed-build", source, unset)
    builds.assert_dated_from(build, FIRST_COMMIT_EPOCH)
    commit(source, NEXT_COMMIT_EPOCH)
    tools.check(["cmake", "--build", build], env=unset)
    builds.assert_dated_from(build, NEXT_COMMIT_EPOCH)


def test_source_date_epoch_overrides_the_commits_time(builds):
    builds.assert_dated_from(builds.dated(), OVERRIDE_EPOCH)


# What the configure fills in: a placeholder there that names no variable of the build
# would be left empty ("quiz 1.0.0 for -bit Windows").
CONFIGURED = sorted(path.relative_to(tools.ROOT) for path in [*tools.ROOT.glob("packaging/*"),
                                                               *tools.ROOT.glob("src/*.in")])


@pytest.mark.parametrize("path", CONFIGURED, ids=str)
def test_a_misspelt_placeholder_stops_the_configure(builds, path):
    source = tools.copy_source(builds.folder / f"misspelt-{path.name}")
    with (source / path).open("a", encoding="ascii") as edited:
        edited.write("@QUIZ_WINDOW_BITS@\n")
    done = tools.run(["cmake", "--preset", builds.preset, "-S", source, "-B", source / "build"], cwd=source)
    said = " ".join((done.stdout + done.stderr).decode(errors="replace").split())
    assert done.returncode != 0 and f"{path}: @QUIZ_WINDOW_BITS@ names no variable" in said, \
        f"cmake/windows-release.cmake: the configure of {path} with a misspelt placeholder: {said[-1000:]}"
