"""System integration of an installed copy: the demo product packed as a
64-bit product, as a per-user product, and refused where it cannot run. Its
folder on PATH, its file type, App Paths, links and a file in System32 are
recorded, seen by Windows' own lookups (a new process's %PATH%, the shell's
association for `start`), and taken back by the uninstaller exactly as far
as the product made them."""
import fcntl
import getpass
import json
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import time
import uuid
import zlib

import pytest

from conftest import RUN_WINE, Product, logging_config
from test_shortcut import prefix_drive
from test_uninstall import split_command, windows_path, wine_env

ROOT = pathlib.Path(__file__).resolve().parents[2]
MACHINE_ENV = "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment"
USER_ENV = "HKCU\\Environment"
UNINSTALL = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
APP_PATHS = "Software\\Microsoft\\Windows\\CurrentVersion\\App Paths\\"
CLASSES = "Software\\Classes\\"


MACHINE_STATE_LOCK = pathlib.Path(tempfile.gettempdir()) / (
    f"zep-e2e-machine-state-{zlib.crc32(os.environ.get('ZEP_WINE_PREFIX', 'default').encode()):08x}.lock")


@pytest.fixture
def machine_state():
    """Held by the tests here that set the prefix's PATH values and put them
    back, so that they never put back each other's."""
    with open(MACHINE_STATE_LOCK, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def wine(*args, check=False):
    return subprocess.run([RUN_WINE, *args], capture_output=True, text=True, env=wine_env(),
                          stdin=subprocess.DEVNULL, timeout=120, check=check)


def reg(key, view=None):
    """The values of a key in a registry view as {name: (type, data)} ("(Default)" for the
    default value), or None when it is missing."""
    proc = wine("reg", "query", key, *([f"/reg:{view}"] if view else []))
    if proc.returncode != 0:
        return None
    values = {}
    for line in proc.stdout.splitlines():
        m = re.match(r"^    (\S.*?)    (REG_\w+)    ?(.*)$", line.rstrip("\r"))
        if m:
            values[m.group(1)] = (m.group(2), m.group(3))
    return values


def path_of(key):
    """The Path value of an environment key (its name in any case), or None."""
    return next((v for name, v in (reg(key) or {}).items() if name.lower() == "path"), None)


def entries(key):
    """The kind of a Path value and its entries, as stored."""
    kind, value = path_of(key)
    return kind, value.split(";")


def without(key, *unwanted):
    """Takes entries out of a Path value (what a test put there)."""
    found = path_of(key)
    if found:
        kept = [e for e in found[1].split(";") if e not in unwanted]
        reg_add(key, "Path", ";".join(kept), found[0])


def reg_add(key, name, data, kind="REG_SZ", view=None):
    target = ["/ve"] if name is None else ["/v", name]
    wine("reg", "add", key, *target, "/t", kind, "/d", data, "/f", *([f"/reg:{view}"] if view else []), check=True)


def reg_delete(key, view=None):
    wine("reg", "delete", key, "/f", *([f"/reg:{view}"] if view else []))


def demo(tmp_path, tag, folder="demo", **identity):
    """examples/demo with its program, and product.json changed as given (an id
    and name of its own, so that it never meets another test's copy). Every
    copy of the demo registers .zepdemo and zep-demo.exe's App Paths: a copy
    made here has its extension ".zepdemo" + tag and its program
    "zep-demo-" + tag + ".exe"."""
    product = tmp_path / folder
    for part in ("scripts", "skin", "payload", "uninstall"):
        shutil.copytree(ROOT / "examples/demo" / part, product / part)
    for script, old, new in (("execute", 'extension = ".zepdemo"', f'extension = ".zepdemo{tag}"'),
                             ("configure", '"zep-demo.exe"', f'"zep-demo-{tag}.exe"')):
        path = product / "scripts" / f"{script}.lua"
        text = path.read_text(encoding="utf-8")
        assert old in text, (script, old)
        path.write_text(text.replace(old, new), encoding="utf-8")
    data = json.loads((ROOT / "examples/demo/product.json").read_text(encoding="utf-8"))
    data.update(identity)
    (product / "product.json").write_text(json.dumps(data), encoding="utf-8")
    shutil.copy(pathlib.Path(os.environ["ZEP_TESTDRV"]).parent / "zep-demo-app.exe",
                product / "payload" / f"zep-demo-{tag}.exe")
    return Product(product)


def append(product, script, text):
    path = product.root / script
    path.write_text(path.read_text(encoding="utf-8") + text, encoding="utf-8")


def uninstall(harness, entry, config=None):
    """The entry's quiet uninstall, as Windows runs it."""
    program, args = split_command(entry["QuietUninstallString"][1])
    run = harness.run(program, *args, follow=True, config=config)
    assert run.exits == [0, 0], run.stdout
    return run


def wait_for_line(path, text, seconds=90):
    end = time.time() + seconds
    while time.time() < end:
        if path.exists() and text in path.read_text(encoding="utf-8", errors="replace"):
            return True
        time.sleep(0.5)
    return False


@pytest.mark.usefixtures("machine_state")
def test_x64_product_installs_natively_and_its_path_entry_file_type_and_system_file_are_undone(harness, tmp_path):
    product_id = "ZepDemo64" + uuid.uuid4().hex[:8]
    tag = product_id[-8:]
    extension, program, app_paths = ".zepdemo" + tag, f"zep-demo-{tag}.exe", APP_PATHS + f"zep-demo-{tag}.exe"
    p = demo(tmp_path, tag, architecture="x64", id=product_id, name="Zep Demo 64")
    # A file that belongs below System32, written before the record is.
    append(p, "scripts/execute.lua", """
local zep_library = require("zep")
local complete = zep_library.complete_install
zep_library.complete_install = function(options)
  zep_library.install_system_file(zep_library.join(global_install_path, "readme.txt"), "zep-e2e-demo64.txt")
  return complete(options)
end
""")
    exe = harness.pack(p)
    drive = prefix_drive()
    folder = drive / "Program Files" / "Zep Demo 64"
    win_folder = "C:\\Program Files\\Zep Demo 64"
    shutil.rmtree(folder, ignore_errors=True)
    # Entries before ours: the prefix's own, with references, and one of
    # another tool with a reference and a trailing backslash. Other tests'
    # copies of the demo add and remove theirs meanwhile: the checks are of
    # these entries and of ours.
    other_tool = "%ProgramFiles%\\Other Tool\\"
    kind, system = entries(MACHINE_ENV)
    assert kind == "REG_EXPAND_SZ" and system[0] == "%SystemRoot%\\system32", system
    reg_add(MACHINE_ENV, "Path", ";".join(system + [other_tool]), "REG_EXPAND_SZ")
    # The extension belongs to another program.
    classes = "HKLM\\" + CLASSES
    reg_add(classes + "Other.Document\\shell\\open\\command", None, 'other.exe "%1"', view="64")
    reg_add(classes + extension, None, "Other.Document", view="64")
    prog_id = product_id + ".Document"

    def path_is_kept(with_ours):
        kind, now = entries(MACHINE_ENV)
        assert kind == "REG_EXPAND_SZ" and now[:4] == system[:4], now
        assert now.count(other_tool) == 1 and now.count(win_folder) == (1 if with_ours else 0), now
        if with_ours:
            assert now.index(win_folder) > now.index(other_tool), now

    try:
        run = harness.run(exe, "/S", config=logging_config())
        assert run.code == 0 and not run.boxes, run.stdout
        assert (folder / program).exists()
        assert not (drive / "Program Files (x86)" / "Zep Demo 64").exists()
        entry = reg("HKLM\\" + UNINSTALL + product_id, "64")
        assert entry and entry["InstallLocation"] == ("REG_SZ", win_folder), entry
        assert reg("HKLM\\" + UNINSTALL + product_id, "32") is None
        assert reg("HKLM\\" + app_paths, "64") == {"(Default)": ("REG_SZ", win_folder + "\\" + program),
                                                   "Path": ("REG_SZ", win_folder)}

        # PATH: the same kind, the earlier entries byte for byte, ours once, seen by a new process.
        path_is_kept(with_ours=True)
        echoed = wine("cmd", "/c", "echo", "%PATH%").stdout.strip().split(";")
        assert win_folder in echoed and echoed[0].lower() == "c:\\windows\\system32", echoed

        # The shell's own lookup opens the file in the program.
        ext = reg(classes + extension, "64")
        assert ext["(Default)"] == ("REG_SZ", prog_id), ext
        assert set(reg(classes + extension + "\\OpenWithProgids", "64")) == {"Other.Document", prog_id}
        document = tmp_path / ("notes one" + extension)
        document.write_text("a note", encoding="utf-8")
        started = wine("start", "/unix", str(document))
        assert started.returncode == 0, started.stdout + started.stderr
        assert wait_for_line(folder / "launched.txt", windows_path(document)), (folder / "launched.txt")

        # The file for System32 is in the 64-bit one.
        assert (drive / "windows/system32/zep-e2e-demo64.txt").read_text() == (folder / "readme.txt").read_text()
        assert not (drive / "windows/syswow64/zep-e2e-demo64.txt").exists()

        # Installed again: nothing is added twice.
        again = harness.run(exe, "/S")
        assert again.code == 0, again.stdout
        path_is_kept(with_ours=True)

        uninstall(harness, entry)
        path_is_kept(with_ours=False)
        assert reg(classes + extension, "64") == {"(Default)": ("REG_SZ", "Other.Document")}
        assert reg(classes + extension + "\\OpenWithProgids", "64") is None
        assert reg(classes + prog_id, "64") is None
        assert reg("HKLM\\" + app_paths, "64") is None
        assert reg("HKLM\\" + UNINSTALL + product_id, "64") is None
        assert not (drive / "windows/system32/zep-e2e-demo64.txt").exists()
        assert not folder.exists()
    finally:
        without(MACHINE_ENV, other_tool, win_folder)
        for key in (extension, "Other.Document", prog_id):
            reg_delete(classes + key, "64")
        reg_delete("HKLM\\" + UNINSTALL + product_id, "64")
        reg_delete("HKLM\\" + app_paths, "64")
        (drive / "windows/system32/zep-e2e-demo64.txt").unlink(missing_ok=True)
        shutil.rmtree(folder, ignore_errors=True)


@pytest.mark.usefixtures("machine_state")
def test_per_user_product_registers_below_hkcu_with_links_in_the_users_own_folders(harness, tmp_path):
    product_id = "ZepDemoUser" + uuid.uuid4().hex[:8]
    name = "Zep Demo User " + product_id[-8:]
    tag = product_id[-8:]
    extension, program, app_paths = ".zepdemo" + tag, f"zep-demo-{tag}.exe", APP_PATHS + f"zep-demo-{tag}.exe"
    p = demo(tmp_path, tag, elevation="user", id=product_id, name=name)
    exe = harness.pack(p)
    folder = tmp_path / "UserCopy"
    win_folder = windows_path(folder)
    prog_id = product_id + ".Document"
    user_path = path_of(USER_ENV)
    home = prefix_drive() / "users" / getpass.getuser()
    desktop = home / "Desktop" / (name + ".lnk")
    programs = home / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs" / name
    try:
        run = harness.run(exe, "/S", "/D=" + win_folder)
        assert run.code == 0 and not run.boxes, run.stdout
        entry = reg("HKCU\\" + UNINSTALL + product_id)
        assert entry and entry["InstallLocation"] == ("REG_SZ", win_folder), entry
        for view in ("32", "64"):  # nothing for all users
            for key in (UNINSTALL + product_id, app_paths, CLASSES + extension, CLASSES + prog_id):
                assert reg("HKLM\\" + key, view) is None, (key, view)
        assert reg("HKCU\\" + CLASSES + extension)["(Default)"] == ("REG_SZ", prog_id)
        command = reg("HKCU\\" + CLASSES + prog_id + "\\shell\\open\\command")
        assert command == {"(Default)": ("REG_SZ", f'"{win_folder}\\{program}" "%1"')}
        assert reg("HKCU\\" + app_paths)["(Default)"] == ("REG_SZ", win_folder + "\\" + program)
        assert win_folder not in entries(MACHINE_ENV)[1]
        value = path_of(USER_ENV)
        assert value[0] == "REG_EXPAND_SZ" and value[1].split(";")[-1] == win_folder, value
        assert win_folder in wine("cmd", "/c", "echo", "%PATH%").stdout
        # The links are the user's own, none for all users.
        assert desktop.exists() and (programs / (name + ".lnk")).exists()
        assert not (prefix_drive() / "users/Public/Desktop" / (name + ".lnk")).exists()
        assert not (prefix_drive() / "ProgramData/Microsoft/Windows/Start Menu/Programs" / name).exists()

        # The user edits the PATH entry the product added: it is the user's now.
        edited = value[1][: -len(win_folder)] + win_folder + "\\bin"
        reg_add(USER_ENV, "Path", edited, "REG_EXPAND_SZ")
        gone = uninstall(harness, entry, config=logging_config())
        assert path_of(USER_ENV) == ("REG_EXPAND_SZ", edited)
        assert any(f"the user PATH no longer holds {win_folder} as it was added" in t for t in gone.texts()), gone.texts()
        assert reg("HKCU\\" + UNINSTALL + product_id) is None
        for key in (app_paths, CLASSES + extension, CLASSES + prog_id):
            assert reg("HKCU\\" + key) is None, key
        assert not desktop.exists() and not programs.exists()
    finally:
        if user_path is None:
            wine("reg", "delete", USER_ENV, "/v", "Path", "/f")
        else:
            reg_add(USER_ENV, "Path", user_path[1], user_path[0])
        for key in (UNINSTALL + product_id, app_paths, CLASSES + extension, CLASSES + prog_id):
            reg_delete("HKCU\\" + key)
        desktop.unlink(missing_ok=True)
        shutil.rmtree(programs, ignore_errors=True)


@pytest.mark.usefixtures("machine_state")
def test_an_update_takes_back_what_the_new_version_no_longer_registers(harness, tmp_path):
    product_id = "ZepDemoUpdate" + uuid.uuid4().hex[:8]
    identity = dict(elevation="user", id=product_id, name="Zep Demo Update " + product_id[-8:])
    scheme, variable = "zepe2e" + product_id[-8:].lower(), "ZEP_E2E_" + product_id[-8:].upper()
    tag = product_id[-8:]
    extension, program, app_paths = ".zepdemo" + tag, f"zep-demo-{tag}.exe", APP_PATHS + f"zep-demo-{tag}.exe"
    first = demo(tmp_path, tag, "first", version="1.0.0", **identity)
    append(first, "scripts/execute.lua", f"""
local zep_library = require("zep")
local complete = zep_library.complete_install
zep_library.complete_install = function(options)
  local exe = zep_library.join(global_install_path, global_main_app_name)
  zep_library.register_url_protocol{{scheme = "{scheme}", program = exe}}
  zep_library.set_environment("{variable}", "%USERPROFILE%\\\\zep-e2e")
  return complete(options)
end
""")
    # The new version registers no file type (and neither the protocol nor the variable).
    second = demo(tmp_path, tag, "second", version="1.1.0", **identity)
    execute = second.root / "scripts/execute.lua"
    text = execute.read_text(encoding="utf-8")
    text, n = re.subn(r"\n  zep\.register_file_type\{.*?\}\n", "\n", text, flags=re.S)
    assert n == 1
    execute.write_text(text, encoding="utf-8")
    folder = tmp_path / "UpdateCopy"
    win_folder = windows_path(folder)
    prog_id = product_id + ".Document"
    user_path = path_of(USER_ENV)
    reg_add(USER_ENV, variable, "the user's own")
    try:
        assert harness.run(harness.pack(first, "first.exe"), "/S", "/D=" + win_folder).code == 0
        assert reg("HKCU\\" + CLASSES + scheme)["URL Protocol"] == ("REG_SZ", "")
        assert reg("HKCU\\" + CLASSES + scheme + "\\shell\\open\\command")["(Default)"] == (
            "REG_SZ", f'"{win_folder}\\{program}" "%1"')
        assert reg(USER_ENV)[variable] == ("REG_EXPAND_SZ", "%USERPROFILE%\\zep-e2e")
        assert reg("HKCU\\" + CLASSES + prog_id) is not None

        update = harness.run(harness.pack(second, "second.exe"), "/S")
        assert update.code == 0, update.stdout
        entry = reg("HKCU\\" + UNINSTALL + product_id)
        assert entry["DisplayVersion"] == ("REG_SZ", "1.1.0") and entry["InstallLocation"] == ("REG_SZ", win_folder)
        assert reg("HKCU\\" + CLASSES + scheme) is None
        assert reg("HKCU\\" + CLASSES + prog_id) is None and reg("HKCU\\" + CLASSES + extension) is None
        assert reg(USER_ENV)[variable] == ("REG_SZ", "the user's own")
        # What both versions make stays, once.
        assert path_of(USER_ENV)[1].split(";").count(win_folder) == 1
        assert reg("HKCU\\" + app_paths) is not None

        uninstall(harness, entry)
        assert win_folder not in (path_of(USER_ENV) or ("", ""))[1].split(";")  # gone, or the value with it
        assert reg("HKCU\\" + app_paths) is None and reg("HKCU\\" + UNINSTALL + product_id) is None
    finally:
        wine("reg", "delete", USER_ENV, "/v", variable, "/f")
        if user_path is None:
            wine("reg", "delete", USER_ENV, "/v", "Path", "/f")
        else:
            reg_add(USER_ENV, "Path", user_path[1], user_path[0])
        for key in (UNINSTALL + product_id, app_paths, CLASSES + extension, CLASSES + prog_id, CLASSES + scheme):
            reg_delete("HKCU\\" + key)


def test_x64_product_is_refused_on_32bit_windows_and_installs_nothing(harness, tmp_path):
    product_id = "ZepDemoRefused" + uuid.uuid4().hex[:8]
    p = demo(tmp_path, product_id[-8:], architecture="x64", id=product_id, name="Zep Demo Refused")
    # This Windows is a 32-bit one, as far as the product can tell.
    append(p, "scripts/configure.lua", '\nrequire("zep").windows_is_64bit = function() return false end\n')
    run = harness.run(harness.pack(p), "/S", config=logging_config())
    assert run.code == 1603 and not run.boxes, run.stdout
    assert any("Zep Demo Refused is a 64-bit program and needs a 64-bit version of Windows" in t
               for t in run.texts()), run.texts()
    for base in ("Program Files", "Program Files (x86)"):
        assert not (prefix_drive() / base / "Zep Demo Refused").exists()
    assert reg("HKLM\\" + UNINSTALL + product_id, "64") is None and reg("HKLM\\" + UNINSTALL + product_id, "32") is None
