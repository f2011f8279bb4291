"""End-to-end harness: packs real installers and runs them under wine.

Environment (set by ctest): ZEP_PACK (the packer), ZEP_STUB (the stub),
ZEP_TESTDRV (the Windows test driver), ZEP_RUN_WINE (tests/wine/run-wine.sh).
"""
import contextlib
import fcntl
import json
import os
import pathlib
import subprocess
import tempfile
import uuid

import pytest

PACK = os.environ.get("ZEP_PACK", "")
STUB = os.environ.get("ZEP_STUB", "")
TESTDRV = os.environ.get("ZEP_TESTDRV", "")
RUN_WINE = os.environ.get("ZEP_RUN_WINE", "")

# Log records as the JSON configuration below writes them: priority|file|line|text
LOG_PATTERN = "%p|%O|%u|%t"


class Product:
    """A product folder built in a test's temporary directory."""

    def __init__(self, root: pathlib.Path):
        self.root = root
        (root / "scripts").mkdir(parents=True, exist_ok=True)

    def script(self, name: str, text: str):
        (self.root / "scripts" / f"{name}.lua").write_text(text, encoding="utf-8")
        return self

    def skin(self, files=None):
        files = files or {"layout/install_ui.xml": "<Window></Window>"}
        for rel, text in files.items():
            p = self.root / "skin" / rel
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_text(text, encoding="utf-8")
        return self

    def payload(self, files):
        for rel, data in files.items():
            p = self.root / "payload" / rel
            p.parent.mkdir(parents=True, exist_ok=True)
            p.write_bytes(data if isinstance(data, bytes) else data.encode("utf-8"))
        return self


class Run:
    def __init__(self, code, boxes, events, workdir: pathlib.Path, stdout: str):
        self.code = code
        self.boxes = boxes
        self.events = events
        self.workdir = workdir
        self.stdout = stdout

    def log(self, name="run.log"):
        """Records of the JSON-configured file log as (priority, file, line, text)."""
        p = self.workdir / name
        if not p.exists():
            return []
        out = []
        for line in p.read_text(encoding="utf-8", errors="replace").splitlines():
            parts = line.split("|", 3)
            if len(parts) == 4:
                out.append((parts[0], parts[1], parts[2], parts[3]))
            elif out:  # a text with line breaks continues the last record
                prio, f, ln, text = out[-1]
                out[-1] = (prio, f, ln, text + "\n" + line)
        return out

    def texts(self, name="run.log"):
        return [r[3] for r in self.log(name)]

    def file(self, rel):
        p = self.workdir / rel
        return p.read_text(encoding="utf-8") if p.exists() else None


def logging_config(level="information", path="run.log"):
    return {
        "logging": {
            "loggers": {"root": {"channel": "file", "level": level}},
            "channels": {
                "file": {
                    "class": "FileChannel",
                    "path": path,
                    "formatter": {"class": "PatternFormatter", "pattern": LOG_PATTERN},
                }
            },
        }
    }


def _give_own_guard_name(product: Product):
    scripts = product.root / "scripts"
    texts = [f.read_text(encoding="utf-8", errors="replace") for f in scripts.glob("*.lua")]
    execute = scripts / "execute.lua"
    if not execute.exists() or any("global_install_guid" in t for t in texts):
        return
    # Appended, so line numbers in messages stay; raw access passes a strict _G.
    name = f"zep-e2e-{uuid.uuid4()}"
    with open(execute, "a", encoding="utf-8") as f:
        f.write(f'\nrawset(_G, "global_install_guid", rawget(_G, "global_install_guid") or "{name}")\n')


DEFAULT_GUARD_LOCK = pathlib.Path(tempfile.gettempdir()) / "zep-e2e-default-guard.lock"


class Harness:
    def __init__(self, tmp_path: pathlib.Path):
        self.tmp = tmp_path
        self.default_guard = set()

    def product(self, name="product") -> Product:
        return Product(self.tmp / name)

    def pack(self, product: Product, out_name="setup.exe", *extra, expect_ok=True, unique_guard=True):
        """Packs the product. Installers run in parallel (several test workers,
        several test files): one that names no guard of its own gets a name of
        its own here, so that the single-instance guard does not turn it away
        as a second installer. With unique_guard=False it keeps the default
        name, and its runs take a lock shared by every test process instead.
        Broken products are packed as they are (--allow-incomplete): the
        packer's own checks have their tests elsewhere."""
        out = self.tmp / "run" / out_name
        out.parent.mkdir(parents=True, exist_ok=True)
        if unique_guard:
            _give_own_guard_name(product)
        else:
            self.default_guard.add(out)
        cmd = [PACK, str(product.root), "-o", str(out), "--stub", STUB, "--allow-incomplete", *extra]
        proc = subprocess.run(cmd, capture_output=True, text=True)
        if expect_ok:
            assert proc.returncode == 0, f"packing failed: {proc.stderr}"
        return out

    def run(self, exe, *args, config=None, timeout=240, answer="IDOK", follow=False, steps=None) -> Run:
        """Runs the installer under wine through the test driver, answering its boxes.
        `exe`: a path, or a Windows path (a string with a backslash) such as an
        uninstall entry names, run from the test's folder. follow=True: an
        uninstaller that goes on from a copy of itself is followed; every exit
        is in run.exits. `steps`: the driver's steps, as text."""
        config_dir = None
        if isinstance(exe, str) and "\\" in exe:
            workdir, program, stem = self.tmp / "run", exe, exe.rsplit("\\", 1)[-1].rsplit(".", 1)[0]
            workdir.mkdir(parents=True, exist_ok=True)
            if exe[:2].upper() == "Z:":  # wine's drive for the host's root: the configuration goes beside it
                config_dir = pathlib.Path(exe[2:].replace("\\", "/")).parent
        else:
            exe = pathlib.Path(exe)
            workdir, program, stem = exe.parent, exe.name, exe.stem
        run_args = [program, *args]
        if follow:
            run_args = ["--follow", *run_args]
        if steps is not None:
            (workdir / f"{stem}.steps").write_text(steps, encoding="utf-8")
            run_args = ["--steps", f"{stem}.steps", *run_args]
        cfg = (config_dir or workdir) / (stem + ".json")
        if isinstance(config, str):  # written as it stands (a broken file, say)
            cfg.write_text(config, encoding="utf-8")
        elif config is not None:
            cfg.write_text(json.dumps(config), encoding="utf-8")
        elif cfg.exists():
            cfg.unlink()
        cmd = [RUN_WINE, TESTDRV, "run", "--timeout", str(timeout), "--answer", answer, *run_args]
        env = dict(os.environ, ZEP_WINE_TIMEOUT=str(timeout + 30), ZEP_WINE_64="1")
        # Output goes through files, not pipes: wine's background processes
        # (services, the desktop) may inherit the handles and keep a pipe open.
        out_path = workdir / f"{stem}.driver.out"
        with contextlib.ExitStack() as stack:
            if exe in self.default_guard:
                lock = stack.enter_context(open(DEFAULT_GUARD_LOCK, "w"))
                fcntl.flock(lock, fcntl.LOCK_EX)
            out = stack.enter_context(open(out_path, "wb"))
            err = stack.enter_context(open(workdir / f"{stem}.driver.err", "wb"))
            subprocess.run(cmd, cwd=workdir, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env,
                           timeout=timeout + 60)
        stdout = out_path.read_text(encoding="utf-8", errors="replace")
        events = []
        for line in stdout.splitlines():
            line = line.strip()
            if line.startswith("{"):
                events.append(json.loads(line))
        codes = [e["code"] for e in events if e["event"] == "exit"]
        assert not [e for e in events if e["event"] == "timeout"], f"{exe.name} did not end in {timeout} s"
        assert codes, f"no exit reported: {stdout}"
        boxes = [e for e in events if e["event"] == "box"]
        run = Run(codes[0], boxes, events, workdir, stdout)
        run.exits = codes
        return run


@pytest.fixture
def harness(tmp_path):
    for name, value in (("ZEP_PACK", PACK), ("ZEP_STUB", STUB), ("ZEP_TESTDRV", TESTDRV), ("ZEP_RUN_WINE", RUN_WINE)):
        assert value and os.path.exists(value), f"{name} is not set or missing: {value!r}"
    return Harness(tmp_path)
