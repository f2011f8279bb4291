"""A display of its own for a test whose screenshots must show only its window:
the tests of one run share wine's display, where their windows overlap."""
import contextlib
import os
import pathlib
import subprocess
import time


@contextlib.contextmanager
def own_display():
    """An Xvfb display for the programs run inside the block (DISPLAY of the
    environment it yields); the shared one when Xvfb is missing."""
    env = dict(os.environ)
    xvfb = None
    if subprocess.run(["sh", "-c", "command -v Xvfb"], capture_output=True).returncode == 0:
        for n in range(140, 400):
            if pathlib.Path(f"/tmp/.X11-unix/X{n}").exists() or pathlib.Path(f"/tmp/.X{n}-lock").exists():
                continue
            proc = subprocess.Popen(["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
            for _ in range(50):
                if pathlib.Path(f"/tmp/.X11-unix/X{n}").exists() or proc.poll() is not None:
                    break
                time.sleep(0.1)
            if proc.poll() is None:
                xvfb = proc
                env["DISPLAY"] = f":{n}"
                break
    try:
        yield env
    finally:
        if xvfb:
            xvfb.kill()
            xvfb.wait()
