"""Updates: a new version of the demo installs over the old one where it is,
leaves nothing of the old behind and keeps the user's files; an older version
refuses to replace a newer one; the same version repairs; a copy installed
without a record is upgraded as well as it can be. Each test packs the demo
under an id and a name of its own, so the registry entries never meet."""
import json
import os
import pathlib
import shutil
import subprocess
import time
import uuid

from conftest import RUN_WINE, Product, logging_config
from test_shortcut import prefix_drive
from test_uninstall import quiet_uninstall, reg_values, wine_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO_APP = pathlib.Path(os.environ["ZEP_TESTDRV"]).parent / "zep-demo-app.exe"


def demo_versions(harness, tmp_path):
    """Zep Demo 1.0.0 and 1.1.0 (which drops docs\\guide.txt, its only file, and adds whatsnew.txt) under a new id."""
    tag = uuid.uuid4().hex[:8]
    identity = json.loads((ROOT / "examples/demo/product.json").read_text(encoding="utf-8"))
    identity.update(id="ZepUpdate" + tag, name="Zep Update " + tag)
    exes = {}
    for version in ("1.0.0", "1.1.0"):
        product = tmp_path / f"demo-{version}"
        for part in ("scripts", "skin", "payload", "uninstall"):
            shutil.copytree(ROOT / "examples/demo" / part, product / part)
        shutil.copy(DEMO_APP, product / "payload/zep-demo.exe")
        (product / "product.json").write_text(json.dumps(dict(identity, version=version)), encoding="utf-8")
        if version == "1.1.0":
            shutil.rmtree(product / "payload/docs")
            (product / "payload/whatsnew.txt").write_text("What is new in 1.1.0.\n", encoding="utf-8")
        exes[version] = harness.pack(Product(product), f"{version}/setup.exe")
    return identity, exes


def entry_of(identity):
    return reg_values("HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + identity["id"])


def unix(windows_folder):
    return prefix_drive() / windows_folder[3:].replace("\\", "/")


def listing(folder):
    return sorted(str(p.relative_to(folder)).replace("\\", "/") for p in folder.rglob("*"))


def test_silent_update_replaces_the_version_in_its_folder_and_keeps_the_users_files(harness, tmp_path):
    identity, exes = demo_versions(harness, tmp_path)
    folder = "C:\\zep-update-" + identity["id"][-8:] + "\\Chosen Place"
    installed = unix(folder)
    try:
        first = harness.run(exes["1.0.0"], "/S", f"/DIR={folder}", config=logging_config())
        assert first.code == 0 and not first.boxes, first.stdout
        assert (installed / "docs/guide.txt").exists() and (installed / "install.record").exists()
        (installed / "my-notes.txt").write_text("the user's own")
        (installed / "readme.txt").write_text("edited by the user")

        update = harness.run(exes["1.1.0"], "/S", config=logging_config())
        assert update.code == 0 and not update.boxes, update.stdout
        assert not (installed / "docs/guide.txt").exists() and not (installed / "docs").exists()
        assert (installed / "whatsnew.txt").exists()
        assert (installed / "my-notes.txt").read_text() == "the user's own"
        assert (installed / "readme.txt").read_text() == "edited by the user"
        values = entry_of(identity)
        assert values["DisplayVersion"] == ("REG_SZ", "1.1.0") and values["InstallLocation"] == ("REG_SZ", folder)
        assert not (prefix_drive() / "Program Files (x86)" / identity["name"]).exists()
        assert any("upgrade of " + identity["name"] + " 1.0.0 in " + folder in t for t in update.texts())

        # An older setup changes nothing and says why.
        before = listing(installed)
        older = harness.run(exes["1.0.0"], "/S", config=logging_config())
        assert older.code == 1638 and not older.boxes, older.stdout
        assert listing(installed) == before
        assert entry_of(identity)["DisplayVersion"] == ("REG_SZ", "1.1.0")
        # The demo's strings (its skin's lang/en.xml) say why.
        assert any("(1.1.0) is already installed. This setup (version 1.0.0) does not replace it" in t
                   for t in older.texts()), older.texts()

        # The same version again repairs: a deleted payload file is back.
        (installed / "whatsnew.txt").unlink()
        repair = harness.run(exes["1.1.0"], "/S", config=logging_config())
        assert repair.code == 0 and (installed / "whatsnew.txt").exists()

        gone = quiet_uninstall(harness, entry_of(identity))
        assert gone.exits == [0, 0], gone.stdout
        assert entry_of(identity) is None
        assert listing(installed) == ["my-notes.txt", "readme.txt"]
    finally:
        shutil.rmtree(installed.parent, ignore_errors=True)


def test_a_copy_without_a_record_is_upgraded_in_its_folder(harness, tmp_path):
    identity, exes = demo_versions(harness, tmp_path)
    folder = "C:\\zep-update-" + identity["id"][-8:]
    installed = unix(folder)
    try:
        assert harness.run(exes["1.0.0"], "/S", f"/D={folder}").code == 0
        (installed / "install.record").unlink()  # as a copy made by the library before records
        update = harness.run(exes["1.1.0"], "/S", config=logging_config())
        assert update.code == 0, update.stdout
        assert entry_of(identity)["DisplayVersion"] == ("REG_SZ", "1.1.0")
        assert (installed / "whatsnew.txt").exists() and (installed / "install.record").exists()
        assert (installed / "docs/guide.txt").exists()  # nothing said it was installed: it stays
        assert any("has no record" in t for t in update.texts())
        assert quiet_uninstall(harness, entry_of(identity)).exits == [0, 0]
        assert listing(installed) == ["docs", "docs/guide.txt"]
    finally:
        shutil.rmtree(installed, ignore_errors=True)


UPDATE_STEPS = """wait_window ZepInstallWindow 120
wait_log 60 skin window: painted install_page_switch 0
select_control agree_license
wait_log 60 install window: the licence is agreed
click_control fast_install_button
wait_box 1 60
wait_gone 120
"""


def test_window_update_closes_the_running_program_only_when_the_user_agrees(harness, tmp_path):
    identity, exes = demo_versions(harness, tmp_path)
    folder = "C:\\Program Files (x86)\\" + identity["name"]
    installed = unix(folder)
    try:
        assert harness.run(exes["1.0.0"], "/S").code == 0
        # The 1.0.0 program runs (its greeting box stays for 8 s; it is started again for each try).
        def start_program():
            subprocess.Popen([RUN_WINE, str(installed / "zep-demo.exe")], env=wine_env(), stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = time.time() + 60
            while time.time() < deadline and not (installed / "launched.txt").exists():
                time.sleep(0.2)
            time.sleep(0.5)

        start_program()
        no = harness.run(exes["1.1.0"], answer="IDNO", steps=UPDATE_STEPS, config=logging_config())
        assert no.code == 1602, no.stdout
        assert len(no.boxes) == 1 and "zep-demo.exe" in no.boxes[0]["text"], no.boxes
        assert (installed / "docs/guide.txt").exists() and not (installed / "whatsnew.txt").exists()
        assert entry_of(identity)["DisplayVersion"] == ("REG_SZ", "1.0.0")

        start_program()
        yes = harness.run(exes["1.1.0"], answer="IDYES", steps=UPDATE_STEPS.replace(
            "wait_gone 120", "wait_log 120 install window: page 2\nclick_control window_close_button\nwait_gone 60"),
            config=logging_config())
        assert yes.code == 0, yes.stdout
        assert any(t.startswith("zep: asking zep-demo.exe") for t in yes.texts()), yes.texts()
        assert (installed / "whatsnew.txt").exists() and not (installed / "docs/guide.txt").exists()
        assert entry_of(identity)["DisplayVersion"] == ("REG_SZ", "1.1.0")
        assert quiet_uninstall(harness, entry_of(identity)).exits == [0, 0]
    finally:
        shutil.rmtree(installed, ignore_errors=True)
