#!/usr/bin/env python3
"""A test program beside another run of itself in one temporary folder.

    check-own-temp.py PROGRAM [gtest arguments]

The program runs once in an empty temporary folder (TMPDIR) while every name it makes there
is noted. Then each of those names is held as another run would hold it (a folder where it
made a file, a file where it made a folder, so that neither can be written over), and the
program runs again in the same folder. It must pass again and leave every held entry as it
was: a program whose scratch names come out the same in every run (fixed names, an unseeded
rand(), the test framework's seed) fails its tests there or clears the other run's entries.
"""
import ctypes
import os
import shutil
import struct
import subprocess
import sys
import tempfile

IN_CREATE = 0x100
IN_MOVED_TO = 0x80
IN_ISDIR = 0x40000000
IN_NONBLOCK = 0o4000


def run_watched(folder, command):
    """Runs command with TMPDIR=folder; returns its status and {name: made as a folder}."""
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(IN_NONBLOCK)
    if fd < 0 or libc.inotify_add_watch(fd, folder.encode(), IN_CREATE | IN_MOVED_TO) < 0:
        sys.exit("check-own-temp: inotify is not available here")
    made = {}

    def drain():
        while True:
            try:
                data = os.read(fd, 65536)
            except BlockingIOError:
                return
            at = 0
            while at + 16 <= len(data):
                _, mask, _, size = struct.unpack_from("iIII", data, at)
                name = data[at + 16:at + 16 + size].rstrip(b"\0").decode()
                at += 16 + size
                made.setdefault(name, bool(mask & IN_ISDIR))

    with subprocess.Popen(command, env=dict(os.environ, TMPDIR=folder), stdout=subprocess.DEVNULL,
                          stderr=subprocess.STDOUT) as program:
        while program.poll() is None:
            drain()
            try:
                program.wait(0.05)
            except subprocess.TimeoutExpired:
                pass
    drain()
    os.close(fd)
    return program.returncode, made


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    command = sys.argv[1:]
    folder = tempfile.mkdtemp(prefix="own-temp-check-")
    try:
        status, made = run_watched(folder, command)
        if status != 0:
            print(f"check-own-temp: the first run failed ({status})")
            return 1
        if not made:
            print("check-own-temp: the program made nothing in its temporary folder; nothing to check")
            return 1
        for name in os.listdir(folder):
            shutil.rmtree(os.path.join(folder, name), ignore_errors=True)
            if os.path.lexists(os.path.join(folder, name)):
                os.remove(os.path.join(folder, name))
        held = {}
        for name, was_folder in made.items():
            path = os.path.join(folder, name)
            if was_folder:
                with open(path, "w") as f:
                    f.write("another run's file\n")
            else:
                os.mkdir(path)
                with open(os.path.join(path, "kept"), "w") as f:
                    f.write("another run's folder\n")
            held[name] = was_folder
        second = subprocess.run(command, env=dict(os.environ, TMPDIR=folder), stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True, errors="replace")
        faults = []
        if second.returncode != 0:
            print("\n".join(line for line in second.stdout.splitlines() if "Failure" in line or "FAILED" in line))
            faults.append(f"the run beside another run's entries failed ({second.returncode})")
        for name, was_folder in held.items():
            path = os.path.join(folder, name)
            if was_folder and not os.path.isfile(path):
                faults.append(f"another run's entry {name} was removed or replaced")
            if not was_folder and not os.path.isfile(os.path.join(path, "kept")):
                faults.append(f"another run's folder {name} was cleared")
        for fault in faults:
            print("check-own-temp: " + fault)
        if faults:
            print("check-own-temp: names the program made: " + ", ".join(sorted(made)))
            return 1
        print(f"check-own-temp: ok ({len(made)} names held)")
        return 0
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
