"""Which Wine loader a Windows build takes for its tests, on the layouts that distributions
use: without it a contributor's Windows tests would run the program under the loader of
the other word size, or a launcher script, or fail where Wine is there. And a build on a
machine without Wine: it configures, and its runs skip naming the package to install,
rather than stop a contributor who only wants the other tests."""

import os
import pathlib
import shutil
import tempfile

import quiztest

SEARCH = quiztest.TESTS.parent / "cmake" / "wine-loader.cmake"
ELF32, ELF64 = quiztest.STAND_IN_ELF[32], quiztest.STAND_IN_ELF[64]
SCRIPT = b"#!/bin/sh\nexec /usr/lib/wine/wine64 \"$@\"\n"
PROBE = f'include("{SEARCH}")\nmessage(STATUS "found: ${{QUIZ_WINE_LOADER}}")\n'

# name: (the files on PATH, those in the distribution's Wine folder, the loader taken for 32 and for 64 bits)
LAYOUTS = {
    "Debian: a launcher script on PATH, both loaders in the folder":
        ({"wine": SCRIPT}, {"wine": ELF32, "wine64": ELF64}, ("folder/wine", "folder/wine64")),
    "one loader for both sizes on PATH, Wine's libraries in the folder":
        ({"wine": ELF64}, {"ntdll.so": ELF64}, ("path/wine", "path/wine")),
    "separate loaders on PATH":
        ({"wine": ELF32, "wine64": ELF64}, {}, ("path/wine", "path/wine64")),
    "only a 32-bit Wine": ({}, {"wine": ELF32}, ("folder/wine", None)),
    # PATH first, whatever name the loader there has.
    "one loader for both sizes on PATH, Debian's loaders in the folder":
        ({"wine": ELF64}, {"wine": ELF32, "wine64": ELF64}, ("path/wine", "path/wine")),
    "no Wine, but a launcher script": ({"wine": SCRIPT}, {}, (None, None)),
}


def make_files(folder, files):
    folder.mkdir()
    for name, data in files.items():
        quiztest.write_executable(folder / name, data)


class WineLoader(quiztest.TestCase):
    def test_the_loader_taken_on_each_layout(self):
        for name, (on_path, in_folder, expected) in LAYOUTS.items():
            for bits, loader in zip((32, 64), expected):
                with self.subTest(name, bits=bits), tempfile.TemporaryDirectory() as scratch:
                    scratch = pathlib.Path(scratch)
                    make_files(scratch / "path", on_path)
                    make_files(scratch / "folder", in_folder)
                    (scratch / "probe.cmake").write_text(PROBE, encoding="utf-8")
                    done = self.assertRuns([self.args.cmake, f"-DQUIZ_WINDOWS_BITS={bits}",
                                            f"-DQUIZ_WINE_FOLDERS={scratch / 'folder'}", "-P", scratch / "probe.cmake"],
                                           env={**os.environ, "PATH": str(scratch / "path")})
                    found = done.stdout.decode().split("found: ", 1)[1].strip()
                    self.assertEqual(found, str(scratch / loader) if loader else "QUIZ_WINE_LOADER-NOTFOUND")

    def test_without_wine_the_runs_skip_naming_the_package(self):
        bits = quiztest.BITS[self.args.windows]
        package = quiztest.PACKAGES["wine64" if bits == 64 else "wine"]
        with tempfile.TemporaryDirectory() as scratch:
            scratch = pathlib.Path(scratch)
            # A PATH with the build's tools and no Wine.
            tools = scratch / "bin"
            tools.mkdir()
            triplet = self.args.triplet
            compilers = pathlib.Path(shutil.which(f"{triplet}-g++")).parent
            for tool in [*compilers.glob(f"{triplet}-*"), shutil.which("ninja")]:
                (tools / os.path.basename(tool)).symlink_to(tool)
            env = {**os.environ, "PATH": str(tools)}
            build = scratch / "build"
            self.configure(build, "-DQUIZ_BUILD_TESTS=ON", f"-DQUIZ_WINE_FOLDERS={scratch / 'none'}", env=env)
            self.run_build(build, env=env)
            done = self.assertRuns([self.args.ctest, "--test-dir", build, "-R", r"\.dialogue$", "-V"], env=env)
        self.assertIn(f"(install {package})", done.stdout.decode())
        self.assertIn("***Skipped", done.stdout.decode())


def add_arguments(parser):
    parser.add_argument("--triplet", help="the cross tools' prefix, such as x86_64-w64-mingw32")


if __name__ == "__main__":
    quiztest.main(add_arguments, runs_program=False)
