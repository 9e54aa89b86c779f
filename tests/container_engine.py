"""Stands in for `podman run` and `docker run` where no container can run (no image
registry, a host's cgroups, a test already inside a container): it acts on what the line
gives as the engine would, short of the image itself.

- `-v SRC:DST[:OPTIONS]`: DST is SRC; with `ro` the command gets a copy of SRC, and any
  write to it fails the run, as the read-only mount would have refused it.
- `-w DIR`: the command starts in DIR, mapped through the mounts; a DIR outside every
  mount is an empty folder, as the image has nothing there.
- `-e NAME=VALUE`, `-e NAME`: the command's environment is these alone, beside PATH.
- Then the image (Debian's, by either of its names) and the command.

Usage: container_engine.py run [OPTIONS] IMAGE COMMAND...
"""

import filecmp
import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

IMAGE = re.compile(r"^(docker\.io/library/)?debian:\d+$")
# What the engines exit with when the line itself is wrong.
USAGE = 125


def refuse(message):
    print(f"Error: {message}", file=sys.stderr)
    sys.exit(USAGE)


def parse(arguments):
    """The mounts (DST: (SRC, options)), working folder, environment, image and command."""
    if not arguments or arguments[0] != "run":
        refuse("only 'run' is stood in for")
    mounts, workdir, env = {}, "/", {}
    rest = arguments[1:]
    while rest and rest[0].startswith("-"):
        option = rest.pop(0)
        if option == "--rm":
            continue
        if option not in ("-e", "--env", "-v", "--volume", "-w", "--workdir") or not rest:
            refuse(f"unknown flag or missing value: {option}")
        value = rest.pop(0)
        if option in ("-e", "--env"):
            name, _, given = value.partition("=")
            if given or "=" in value:
                env[name] = given
            elif name in os.environ:
                env[name] = os.environ[name]
        elif option in ("-v", "--volume"):
            source, destination, *options = value.split(":")
            options = options[0].split(",") if options else []
            if not os.path.isabs(source) or not os.path.isdir(source) or not os.path.isabs(destination):
                refuse(f"invalid volume {value!r}")
            if set(options) - {"ro", "rw", "z", "Z"}:
                refuse(f"invalid volume options {options}")
            mounts[destination.rstrip("/") or "/"] = (source, "ro" in options)
        else:
            workdir = value
    if not rest or not IMAGE.match(rest[0]):
        refuse(f"no such image here: {rest[:1]}")
    if len(rest) < 2:
        refuse("no command")
    return mounts, workdir, env, rest[1:]


def main():
    mounts, workdir, env, command = parse(sys.argv[1:])
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        views = {}
        for number, (destination, (source, read_only)) in enumerate(mounts.items()):
            views[destination] = (shutil.copytree(source, scratch / f"read-only-{number}", symlinks=True)
                                  if read_only else source)
        start = scratch / "image-folder"
        start.mkdir()
        for destination, view in views.items():
            if workdir == destination or workdir.startswith(destination + "/"):
                start = pathlib.Path(view) / os.path.relpath(workdir, destination)
        done = subprocess.run(command, cwd=start, env={"PATH": os.environ["PATH"], **env}, check=False,
                              stdin=subprocess.DEVNULL)
        for destination, (source, read_only) in mounts.items():
            written = read_only and changes(source, views[destination])
            if written:
                print(f"{written[0]}: Read-only file system", file=sys.stderr)
                sys.exit(done.returncode or 1)
    sys.exit(done.returncode)


def changes(before, after):
    """What differs between two trees: written, made or removed."""
    compared = filecmp.dircmp(before, after)
    found = [os.path.join(after, name) for name in
             compared.left_only + compared.right_only + compared.diff_files + compared.funny_files]
    for name in compared.common_dirs:
        found += changes(os.path.join(before, name), os.path.join(after, name))
    return found


if __name__ == "__main__":
    main()
