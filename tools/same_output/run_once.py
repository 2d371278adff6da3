#!/usr/bin/env python3
"""Runs one build of molpe as the comparison wants it: standard output to a
file, standard input on a pty, the sound through SDL's disk driver, TZ=UTC
and the time of day frozen. A key ends the run after the given seconds."""
import os
import subprocess
import sys
import time


def main():
    binary, shim, out_dir, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    os.makedirs(out_dir, exist_ok=True)
    env = dict(os.environ)
    env.update({
        "LD_PRELOAD": shim,
        "TZ": "UTC",
        "TERM": "xterm",
        "SDL_AUDIODRIVER": "disk",
        "SDL_DISKAUDIOFILE": os.path.join(out_dir, "samples.raw"),
    })
    env.pop("NO87", None)
    master, slave = os.openpty()
    with open(os.path.join(out_dir, "text.out"), "wb") as text:
        child = subprocess.Popen([binary], stdin=slave, stdout=text,
                                 stderr=subprocess.DEVNULL, env=env)
        os.close(slave)
        time.sleep(seconds)
        os.write(master, b"x")
        code = child.wait(timeout=30)
    os.close(master)
    print(f"{binary}: exit {code}")


if __name__ == "__main__":
    main()
