"""Rollback: an installation or update that fails, raises a script error or
ends half-way leaves the machine as it was, and the next run restores what
a run that ended half-way left; one that succeeds leaves no journal behind.
Each test packs the demo under an id of its own (see test_update.py)."""
import hashlib
import json
import os
import pathlib
import shutil
import signal
import subprocess
import threading
import time
import uuid

import pytest

from conftest import RUN_WINE, Product, logging_config
from test_shortcut import find_links, prefix_drive
from test_uninstall import quiet_uninstall, reg_values, windows_path, wine_env
from test_integration import machine_state  # noqa: F401 (a fixture: the demo changes the machine's PATH)
from test_update import DEMO_APP, ROOT, entry_of, unix

BLOCKED = "zzz.txt"  # the payload's last text file: a folder of that name stops the extraction there


def demo(harness, tmp_path, tag, version, change=None, extra_script=""):
    """The demo at `version` under id ZepRollback<tag>; `change(payload)` edits its payload."""
    identity = json.loads((ROOT / "examples/demo/product.json").read_text(encoding="utf-8"))
    identity.update(id="ZepRollback" + tag, name="Zep Rollback " + tag, version=version)
    product = tmp_path / f"demo-{version}-{uuid.uuid4().hex[:6]}"
    for part in ("scripts", "skin", "payload", "uninstall"):
        shutil.copytree(ROOT / "examples/demo" / part, product / part)
    shutil.copy(DEMO_APP, product / "payload/zep-demo.exe")
    (product / "product.json").write_text(json.dumps(identity), encoding="utf-8")
    if change:
        change(product / "payload")
    if extra_script:
        with open(product / "scripts/execute.lua", "a", encoding="utf-8") as f:
            f.write("\n" + extra_script + "\n")
    return identity, harness.pack(Product(product), f"{product.name}/setup.exe")


def version_110(payload):
    shutil.rmtree(payload / "docs")
    (payload / "readme.txt").write_text("The readme of 1.1.0, longer than the old one.\n", encoding="utf-8")
    (payload / "whatsnew.txt").write_text("What is new in 1.1.0.\n", encoding="utf-8")
    (payload / BLOCKED).write_text("the last text file\n", encoding="utf-8")


def snapshot(folder: pathlib.Path):
    return {str(p.relative_to(folder)): (hashlib.sha256(p.read_bytes()).hexdigest() if p.is_file() else "folder")
            for p in folder.rglob("*")}


def journals_left(identity, near: pathlib.Path):
    """This product's journal pointer and journal folders (other tests' runs may have theirs
    beside it at the same time: a folder counts when its journal names this product's folder)."""
    pointer = prefix_drive() / "ProgramData/zep" / (identity["id"] + ".journal")
    left = [str(pointer)] if pointer.exists() else []
    for folder in near.glob("zep-*"):
        journal = folder / "journal.txt"
        try:
            text = journal.read_text(encoding="utf-8", errors="replace")
        except OSError:
            continue
        if identity["name"] in text or identity["id"] in text:
            left.append(str(folder))
    return left


def uninstall_if_installed(harness, identity):
    """What a test leaves installed goes (its PATH entry and file type too)."""
    values = identity and entry_of(identity)
    if values:
        quiet_uninstall(harness, values)


def rollback_lines(run, log="run.log"):
    return [t for t in run.texts(log) if t.startswith("zep: rollback")]


def test_a_failed_update_leaves_the_old_version_and_a_good_one_leaves_no_journal(harness, tmp_path, machine_state):
    tag = uuid.uuid4().hex[:8]
    identity, old = demo(harness, tmp_path, tag, "1.0.0")
    _, new = demo(harness, tmp_path, tag, "1.1.0", version_110)
    folder = f"C:\\zep-rollback-{tag}\\Place"
    installed, near = unix(folder), unix(folder).parent
    try:
        first = harness.run(old, "/S", f"/D={folder}", config=logging_config())
        assert first.code == 0, first.stdout
        assert not journals_left(identity, near)
        (installed / BLOCKED).mkdir()  # the update's last text file cannot be written
        before = snapshot(installed)
        entry_before = entry_of(identity)

        failed = harness.run(new, "/S", config=logging_config())
        assert failed.code == 1603, failed.stdout
        assert snapshot(installed) == before
        assert entry_of(identity) == entry_before and entry_before["DisplayVersion"] == ("REG_SZ", "1.0.0")
        lines = rollback_lines(failed)
        assert any("restored " + folder + "\\readme.txt" in t for t in lines), lines
        assert any("nothing of this run is left" in t for t in lines), lines
        assert not journals_left(identity, near)

        (installed / BLOCKED).rmdir()
        update = harness.run(new, "/S", config=logging_config(path="update.log"))
        assert update.code == 0, update.stdout
        assert entry_of(identity)["DisplayVersion"] == ("REG_SZ", "1.1.0")
        assert (installed / "whatsnew.txt").exists() and not (installed / "docs").exists()
        assert not journals_left(identity, near) and not rollback_lines(update, "update.log")
        assert any("journal committed" in t for t in update.texts("update.log"))
    finally:
        uninstall_if_installed(harness, identity)
        shutil.rmtree(near, ignore_errors=True)


def test_a_failed_first_install_leaves_nothing_and_keeps_the_users_files(harness, tmp_path, machine_state):
    tag = uuid.uuid4().hex[:8]

    def blocked(payload):
        (payload / BLOCKED).write_text("the last text file\n", encoding="utf-8")

    identity, exe = demo(harness, tmp_path, tag, "1.0.0", blocked)
    folder = f"C:\\zep-rollback-{tag}\\Place"
    installed, near = unix(folder), unix(folder).parent
    try:
        installed.mkdir(parents=True)
        (installed / "mine.txt").write_text("the user's own")
        (installed / BLOCKED).mkdir()
        before = snapshot(installed)
        run = harness.run(exe, "/S", f"/D={folder}", config=logging_config())
        assert run.code == 1603, run.stdout
        assert snapshot(installed) == before
        assert entry_of(identity) is None
        assert not journals_left(identity, near)
    finally:
        uninstall_if_installed(harness, identity)
        shutil.rmtree(near, ignore_errors=True)


ERROR_AFTER_REGISTRATION = """
local install = install_application
function install_application()
  install()
  error("a failure the product did not expect")
end
"""

# Ends the process once the files and the entry are in place, as a kill would.
ENDS_HALF_WAY = """
local install = install_application
function install_application()
  install()
  if lua_path_exist(zep.join(global_install_path, "whatsnew.txt")) then os.exit(9) end
end
"""


def test_a_script_error_after_the_registration_is_rolled_back(harness, tmp_path, machine_state):
    tag = uuid.uuid4().hex[:8]
    identity, exe = demo(harness, tmp_path, tag, "1.0.0", extra_script=ERROR_AFTER_REGISTRATION)
    folder = f"C:\\zep-rollback-{tag}\\New Place"
    installed, near = unix(folder), unix(folder).parent
    try:
        near.mkdir()
        run = harness.run(exe, "/S", f"/D={folder}", config=logging_config())
        assert run.code == 1, run.stdout
        assert any("a failure the product did not expect" in t and "nothing was changed" in t for t in run.texts())
        assert any("registry value" in t or "rollback done" in t for t in rollback_lines(run))
        assert not installed.exists()
        assert entry_of(identity) is None
        assert not find_links(identity["name"])
        assert not journals_left(identity, near)
    finally:
        uninstall_if_installed(harness, identity)
        shutil.rmtree(near, ignore_errors=True)


def test_a_run_that_ended_half_way_is_restored_by_the_next_one(harness, tmp_path, machine_state):
    tag = uuid.uuid4().hex[:8]
    identity, old = demo(harness, tmp_path, tag, "1.0.0")

    def newer(payload):
        shutil.rmtree(payload / "docs")
        (payload / "readme.txt").write_text("The readme of 1.1.0.\n", encoding="utf-8")
        (payload / "whatsnew.txt").write_text("What is new in 1.1.0.\n", encoding="utf-8")

    _, ends = demo(harness, tmp_path, tag, "1.1.0", newer, extra_script=ENDS_HALF_WAY)
    folder = f"C:\\zep-rollback-{tag}\\Place"
    installed, near = unix(folder), unix(folder).parent
    try:
        assert harness.run(old, "/S", f"/D={folder}").code == 0
        before = snapshot(installed)
        entry_before = entry_of(identity)

        cut = harness.run(ends, "/S", config=logging_config())
        assert cut.code == 9, cut.stdout
        assert (installed / "whatsnew.txt").exists() and journals_left(identity, near)

        again = harness.run(old, "/S", config=logging_config())  # the next run: a repair of 1.0.0
        assert again.code == 0, again.stdout
        texts = again.texts()
        assert any("did not finish" in t for t in texts), texts
        assert any("restored " + folder + "\\readme.txt" in t for t in rollback_lines(again))
        assert snapshot(installed) == before
        assert entry_of(identity) == entry_before
        assert not journals_left(identity, near)
    finally:
        uninstall_if_installed(harness, identity)
        shutil.rmtree(near, ignore_errors=True)


CANCEL_STEPS = """wait_window ZepInstallWindow 120
wait_log 60 skin window: painted install_page_switch 0
select_control agree_license
wait_log 60 install window: the licence is agreed
click_control fast_install_button
wait_log 120 zep: record written
answer IDYES
click_control window_close_button
wait_gone 120
"""


def test_cancel_in_the_window_undoes_the_installation(harness, tmp_path, machine_state):
    tag = uuid.uuid4().hex[:8]
    identity, exe = demo(harness, tmp_path, tag, "1.0.0")
    folder = "C:\\Program Files (x86)\\" + identity["name"]
    installed = unix(folder)
    try:
        run = harness.run(exe, steps=CANCEL_STEPS, config=logging_config())
        assert run.code == 1602, run.stdout
        assert [b["text"] for b in run.boxes] == ["Cancel the installation?"], run.boxes
        assert any(t.startswith("zep: rollback (the installation was cancelled)") for t in run.texts())
        assert not installed.exists()
        assert entry_of(identity) is None and not find_links(identity["name"])
        assert not journals_left(identity, installed.parent)
    finally:
        uninstall_if_installed(harness, identity)
        shutil.rmtree(installed, ignore_errors=True)


def kill_when(exe: pathlib.Path, ready, timeout=120):
    """kill -9 of the installer process (found by its command line) once ready() is true."""
    deadline = time.time() + timeout
    while time.time() < deadline:
        if ready():
            for cmdline in pathlib.Path("/proc").glob("[0-9]*/cmdline"):
                try:
                    text = cmdline.read_bytes().decode("utf-8", "replace")
                except OSError:
                    continue
                try:
                    where = os.readlink(cmdline.parent / "cwd")
                except OSError:
                    where = ""
                if (exe.parent.name in text or where == str(exe.parent)) and text.split("\0")[0].lower().endswith(
                        "setup.exe") and "testdrv" not in text:
                    os.kill(int(cmdline.parent.name), signal.SIGKILL)
                    return True
        time.sleep(0.01)
    return False


def test_a_kill_during_the_payload_is_restored_by_the_next_run(harness, tmp_path, machine_state):
    tag = uuid.uuid4().hex[:8]

    def many(text):
        def change(payload):
            for i in range(400):
                (payload / f"data/f{i:03}.txt").parent.mkdir(exist_ok=True)
                (payload / f"data/f{i:03}.txt").write_text(f"{text} {i}\n" * (i % 7 + 1), encoding="utf-8")
        return change

    identity, old = demo(harness, tmp_path, tag, "1.0.0", many("old"))
    _, new = demo(harness, tmp_path, tag, "1.1.0", many("new, longer"))
    folder = f"C:\\zep-rollback-{tag}\\Place"
    installed, near = unix(folder), unix(folder).parent
    try:
        assert harness.run(old, "/S", f"/D={folder}").code == 0
        before = snapshot(installed)
        entry_before = entry_of(identity)

        def replacing():
            logs = list(near.glob("zep-*/payload-1.txt"))
            return logs and logs[0].read_text(encoding="utf-8", errors="replace").count("\nR\t") >= 20

        runner = threading.Thread(target=lambda: harness.run(new, "/S", config=logging_config(path="killed.log")))
        runner.start()
        killed = kill_when(new, replacing)
        runner.join(300)
        assert killed, "the payload was not caught half-way"
        assert snapshot(installed) != before and journals_left(identity, near)

        again = harness.run(old, "/S", config=logging_config(path="next.log"))
        assert again.code == 0, again.stdout
        assert any("did not finish" in t for t in again.texts("next.log"))
        assert snapshot(installed) == before and entry_of(identity) == entry_before
        assert not journals_left(identity, near)
    finally:
        uninstall_if_installed(harness, identity)
        shutil.rmtree(near, ignore_errors=True)


REGISTRY = r"""
local zep = require("zep")
local R, K = zep.registry, "Software\\ZepRollback" .. TAG
function install_init()
  if CHANGE then zep.begin_install() end
  global_silent_install = true
end
function install_application()
  if not CHANGE then
    R.write("HKCU", K .. "\\Keep", "text", "REG_SZ", "old")
    R.write("HKCU", K .. "\\Keep", "list", "REG_MULTI_SZ", {"a", "b"})
    R.write("HKCU", K .. "\\Gone", "n", "REG_DWORD", 7)
    R.write("HKCU", K .. "\\Gone\\Sub", "", "REG_EXPAND_SZ", "%TEMP%\\x")
    R.write("HKCU", K .. "\\Gone\\Sub", "q", "REG_QWORD", 1 << 40)
    return
  end
  R.write("HKCU", K .. "\\Keep", "text", "REG_SZ", "new")
  R.write("HKCU", K .. "\\Keep", "added", "REG_DWORD", 1)
  R.delete_value("HKCU", K .. "\\Keep", "list")
  R.write("HKCU", K .. "\\New\\Deep", "n", "REG_DWORD", 5)
  R.delete_key("HKCU", K .. "\\Gone")
  zep.fail(zep.EXIT.FAILED, "stops after the registry changes")
end
"""


def test_registry_values_and_keys_come_back_as_they_were(harness, tmp_path):
    tag = uuid.uuid4().hex[:8]
    key = "HKCU\\Software\\ZepRollback" + tag
    exes = {}
    for change in (False, True):
        p = harness.product(f"registry-{change}")
        (p.root / "product.json").write_text(json.dumps(
            {"id": "ZepRollback" + tag, "name": "Registry " + tag, "publisher": "Zep", "version": "1.0.0",
             "elevation": "user"}), encoding="utf-8")
        p.script("configure", f'TAG = "{tag}"\nCHANGE = {str(change).lower()}').script("common", "local _ = 1")
        exes[change] = harness.pack(p.script("execute", REGISTRY).skin(), f"registry-{change}/setup.exe")
    keys = [key + "\\Keep", key + "\\Gone", key + "\\Gone\\Sub", key + "\\New"]
    try:
        assert harness.run(exes[False]).code == 0
        before = [reg_values(k) for k in keys]
        assert before[0] and before[2] and before[3] is None
        run = harness.run(exes[True], config=logging_config())
        assert run.code == 1603, run.stdout
        assert [reg_values(k) for k in keys] == before
        assert any("rollback done:" in t and "nothing of this run is left" in t for t in run.texts()), run.texts()
    finally:
        subprocess.run([RUN_WINE, "reg", "delete", key, "/f"], capture_output=True, env=wine_env(),
                       stdin=subprocess.DEVNULL, timeout=120)


def test_the_uninstaller_restores_a_run_that_ended_half_way_before_it_uninstalls(harness, tmp_path, machine_state):
    tag = uuid.uuid4().hex[:8]
    identity, old = demo(harness, tmp_path, tag, "1.0.0")
    _, ends = demo(harness, tmp_path, tag, "1.1.0", version_110, extra_script=ENDS_HALF_WAY.replace(
        "whatsnew.txt", BLOCKED))
    folder = f"C:\\zep-rollback-{tag}\\Place"
    installed, near = unix(folder), unix(folder).parent
    try:
        assert harness.run(old, "/S", f"/D={folder}").code == 0
        (installed / "mine.txt").write_text("the user's own")
        assert harness.run(ends, "/S").code == 9
        assert entry_of(identity)["DisplayVersion"] == ("REG_SZ", "1.1.0") and journals_left(identity, near)

        gone = quiet_uninstall(harness, entry_of(identity), config=logging_config())
        assert gone.exits == [0, 0], gone.stdout
        assert entry_of(identity) is None
        assert sorted(p.name for p in installed.iterdir()) == ["mine.txt"]
        assert not journals_left(identity, near)
    finally:
        uninstall_if_installed(harness, identity)
        shutil.rmtree(near, ignore_errors=True)


def test_an_update_onto_a_disk_that_fills_up_leaves_the_old_version(harness, tmp_path, machine_state):
    mount = tmp_path / "small-disk"
    mount.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64m", "tmpfs", str(mount)], capture_output=True,
                             text=True)
    if mounted.returncode != 0:
        pytest.skip(f"a small disk cannot be mounted here: {mounted.stderr.strip()}")
    identity = None
    try:
        tag = uuid.uuid4().hex[:8]
        identity, old = demo(harness, tmp_path, tag, "1.0.0")

        def bigger(payload):
            version_110(payload)
            (payload / BLOCKED).unlink()
            (payload / "zz-big.txt").write_bytes(os.urandom(3 * 1024 * 1024))  # after the other text files

        _, new = demo(harness, tmp_path, tag, "1.1.0", bigger)
        installed = mount / "Place"
        assert harness.run(old, "/S", "/D=" + windows_path(installed)).code == 0
        before, entry_before = snapshot(installed), entry_of(identity)
        used = shutil.disk_usage(mount).used
        assert subprocess.run(["mount", "-o", f"remount,size={used + 1024 * 1024}", str(mount)]).returncode == 0

        failed = harness.run(new, "/S", config=logging_config())
        assert failed.code == 1603, failed.stdout
        assert any("zz-big.txt" in t for t in failed.texts())
        assert any("restored " + windows_path(installed) + "\\readme.txt" in t for t in rollback_lines(failed))
        assert snapshot(installed) == before and entry_of(identity) == entry_before
        assert not journals_left(identity, mount)
        assert quiet_uninstall(harness, entry_before).exits == [0, 0]
    finally:
        uninstall_if_installed(harness, identity)
        subprocess.run(["umount", "-l", str(mount)], capture_output=True)
