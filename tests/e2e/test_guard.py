"""One installer per product and desktop: a second start of the same product is refused, others run."""
import json
import os
import subprocess
import time
import uuid

import pytest

from conftest import RUN_WINE, TESTDRV, Run, logging_config

BUSY_TEXT = "Another Install application is running,please wait."

# install_init marks that it ran, then (when `waiting`) waits up to two minutes for ..\go.txt.
WAITING = """
global_silent_install = true
{guid_line}
waiting = {waiting}
function install_init()
  local f = assert(io.open('started.txt', 'w')) f:close()
  if not waiting then return end
  local sleep = DllInterface.Load('kernel32.dll'):Get('Sleep')
  for i = 1, 1200 do
    local go = io.open('..\\\\go.txt', 'r')
    if go then go:close() return end
    sleep(100)
  end
end
function after_complete() local f = assert(io.open('finished.txt', 'w')) f:close() end
"""


def waiting_product(harness, name, guid, waiting=True):
    guid_line = f"global_install_guid = {json.dumps(guid)}"
    execute = WAITING.format(guid_line=guid_line, waiting="true" if waiting else "false")
    p = harness.product(name)
    p.script("configure", "x = 1").script("common", "y = 2").script("execute", execute)
    return p.skin()


class Background:
    """An installer run by the test driver in the background, on the named desktop."""

    def __init__(self, exe, desktop, timeout=240):
        self.exe = exe
        self.workdir = exe.parent
        (self.workdir / f"{exe.stem}.json").write_text(json.dumps(logging_config()), encoding="utf-8")
        self.out_path = self.workdir / f"{exe.stem}.driver.out"
        cmd = [RUN_WINE, TESTDRV, "run", "--timeout", str(timeout), "--answer", "IDOK", "--desktop", desktop,
               exe.name]
        env = dict(os.environ, ZEP_WINE_TIMEOUT=str(timeout + 30), ZEP_WINE_64="1")
        with open(self.out_path, "wb") as out, open(self.workdir / f"{exe.stem}.driver.err", "wb") as err:
            self.proc = subprocess.Popen(cmd, cwd=self.workdir, stdout=out, stderr=err, stdin=subprocess.DEVNULL,
                                         env=env)

    def wait_for(self, name, seconds=180):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if (self.workdir / name).exists():
                return
            if self.proc.poll() is not None:
                err = (self.workdir / f"{self.exe.stem}.driver.err").read_text(errors="replace")
                pytest.fail(f"the first installer ended early ({self.proc.returncode}): "
                            f"{self.out_path.read_text()} {err}")
            time.sleep(0.2)
        pytest.fail(f"{name} did not appear")

    def finish(self, seconds=300):
        self.proc.wait(timeout=seconds)
        stdout = self.out_path.read_text(encoding="utf-8", errors="replace")
        events = [json.loads(line) for line in stdout.splitlines() if line.strip().startswith("{")]
        codes = [e["code"] for e in events if e["event"] == "exit"]
        assert codes, stdout
        return Run(codes[0], [e for e in events if e["event"] == "box"], events, self.workdir, stdout)


@pytest.fixture
def desktop():
    """A desktop of the test's own, where its installers meet and no other test's do
    (so the default guard name needs no lock shared with other tests)."""
    return f"zep-guard-{uuid.uuid4().hex[:12]}"


def start_first(harness, guid, desktop):
    first = Background(harness.pack(waiting_product(harness, "first", guid), "a/setup.exe"), desktop)
    first.wait_for("started.txt")
    return first


def run_on(desktop, exe):
    return Background(exe, desktop).finish()


def release(harness, first):
    (harness.tmp / "run" / "go.txt").write_text("go")
    run = first.finish()
    assert run.code == 0 and not run.boxes
    assert run.file("finished.txt") is not None


# The empty name stands for the default one.
@pytest.mark.parametrize("guid", ["", "{6A0D2B1E-zep-guard-test}", "long-" + "x" * 300],
                         ids=["default", "custom", "longer-than-a-mutex-name"])
def test_second_installer_of_the_same_product_is_refused(harness, desktop, guid):
    first = start_first(harness, guid, desktop)
    try:
        second_exe = harness.pack(waiting_product(harness, "second", guid), "b/setup.exe")
        second = run_on(desktop, second_exe)
        assert second.code == 1618  # another installer of the product runs
        # A silent run: nobody could dismiss the box, the log has it.
        assert not second.boxes, second.boxes
        assert second.file("started.txt") is None  # install_init never ran
        texts = second.texts()
        assert f"message box not shown (unattended run), answered 1: [Info] {BUSY_TEXT}" in texts
        assert "Anothor setup is running!" in texts
        assert "Init UI resource start" not in texts
    finally:
        release(harness, first)

    # Once the first has ended, the product installs again.
    again = run_on(desktop, second_exe)
    assert again.code == 0 and not again.boxes
    assert again.file("finished.txt") is not None


def test_installers_of_different_products_run_side_by_side(harness, desktop):
    first = start_first(harness, "{zep-product-a}", desktop)
    try:
        other_product = waiting_product(harness, "other", "{zep-product-b}", waiting=False)
        other = run_on(desktop, harness.pack(other_product, "b/setup.exe"))
        assert other.code == 0 and not other.boxes
        assert other.file("started.txt") is not None
    finally:
        release(harness, first)


def test_same_product_on_another_desktop_runs(harness, desktop):
    first = start_first(harness, "{zep-product-same}", desktop)
    try:
        other_product = waiting_product(harness, "other", "{zep-product-same}", waiting=False)
        other = run_on(desktop + "-other", harness.pack(other_product, "b/setup.exe"))
        assert other.code == 0 and not other.boxes
        assert other.file("started.txt") is not None
    finally:
        release(harness, first)


def test_guard_name_the_mutex_cannot_take_lets_both_run(harness, desktop):
    guid = "zep\\guard"  # a backslash: no such mutex can be made
    first = start_first(harness, guid, desktop)
    try:
        second_product = waiting_product(harness, "second", guid, waiting=False)
        second = run_on(desktop, harness.pack(second_product, "b/setup.exe"))
        assert second.code == 0 and not second.boxes
        assert second.file("started.txt") is not None
        text = f"single instance mutex {guid}-{desktop} cannot be created"
        failed = [r for r in second.log() if r[3].startswith(text)]
        assert len(failed) == 1 and failed[0][0] == "Critical", second.log()
    finally:
        release(harness, first)
