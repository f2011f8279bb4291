"""Uninstallers: made by the packer from a product's uninstall/ folder, written
out by the installer, registered in Apps & Features with the script library,
and run as Windows runs them: the quiet uninstall string, from a copy of
itself that removes the product and then itself."""
import os
import pathlib
import re
import shutil
import subprocess
import uuid

import pytest

from conftest import RUN_WINE, Product, logging_config
from test_shortcut import prefix_drive
from test_dll_planting import NATIVE_FIRST, loaded, plant, planted  # noqa: F401 (planted: a fixture)

UNINSTALL_KEY = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"

INSTALL_CONFIGURE = r"""
local zep = require("zep")
global_install_guid = GUID
global_silent_install = zep.has_switch("/S")
global_install_path = FOLDER
"""

INSTALL_EXECUTE = r"""
local zep = require("zep")
function install_application()
  local folder = global_install_path
  lua_create_directory(folder)
  lua_uncompress("", folder)
  local uninstaller = zep.join(folder, "uninstall.exe")
  zep.write_uninstaller(uninstaller)
  zep.write_uninstall_entry{id = ENTRY, name = "E2E Product", version = "2.1", publisher = "Zep Tests",
                            folder = folder, icon = zep.join(folder, "app.exe") .. ",0", uninstaller = uninstaller,
                            per_user = PER_USER}
  lua_create_quick_launch_shortcut(zep.join(folder, "app.exe"), "", "", ENTRY, "")
end
"""

UNINSTALL_CONFIGURE = r"""
local zep = require("zep")
run = zep.relocate_uninstaller()
global_install_guid = GUID
global_silent_install = zep.has_switch("/S")
global_install_path = run.folder
"""

UNINSTALL_EXECUTE = r"""
local zep = require("zep")
function install_application()
  zep.remove_shortcuts(zep.join(run.folder, "app.exe"))
  zep.remove_uninstall_entry(ENTRY, PER_USER)
  zep.remove_uninstaller(run)
  zep.remove_payload(run.folder)
end
function after_complete() zep.finish_uninstall(run) end
"""

PAYLOAD = {"app.exe": b"MZ not really a program" * 100, "docs/guide.txt": "read me", "docs/deep/x.txt": "x" * 3000}


def wine_env():
    return dict(os.environ, ZEP_WINE_64="1", ZEP_WINE_TIMEOUT="60")


def reg_values(key):
    """The values of a registry key as {name: (type, data)}, or None when it is missing."""
    proc = subprocess.run([RUN_WINE, "reg", "query", key], capture_output=True, text=True, env=wine_env(),
                          stdin=subprocess.DEVNULL, timeout=120)
    if proc.returncode != 0:
        return None
    values = {}
    for line in proc.stdout.splitlines():
        m = re.match(r"^\s+(\S.*?)\s+(REG_\w+)\s*(.*)$", line.rstrip("\r"))
        if m:
            values[m.group(1)] = (m.group(2), m.group(3))
    return values


def windows_path(path: pathlib.Path) -> str:
    return "Z:" + str(path).replace("/", "\\")


def split_command(command):
    """A command line as Windows takes it from an uninstall entry: the quoted program, then arguments."""
    m = re.match(r'^"([^"]+)"\s*(.*)$', command)
    assert m, command
    return m.group(1), m.group(2).split()


def make_product(harness, folder, per_user=False, elevation=None):
    guid = f"zep-e2e-uninstall-{uuid.uuid4()}"
    entry = "ZepE2E" + uuid.uuid4().hex[:10]
    head = f'GUID = "{guid}"\nENTRY = "{entry}"\nPER_USER = {"true" if per_user else "false"}\n'
    p = harness.product()
    p.script("auto_script", head + f"FOLDER = [[{folder}]]\n")
    p.script("configure", INSTALL_CONFIGURE).script("common", "local _ = 1").script("execute", INSTALL_EXECUTE)
    p.skin().payload(PAYLOAD)
    (p.root / "payload" / "empty").mkdir()
    u = p.root / "uninstall" / "scripts"
    u.mkdir(parents=True)
    (u / "auto_script.lua").write_text(head, encoding="utf-8")
    (u / "configure.lua").write_text(UNINSTALL_CONFIGURE, encoding="utf-8")
    (u / "common.lua").write_text("local _ = 1\n", encoding="utf-8")
    (u / "execute.lua").write_text(UNINSTALL_EXECUTE, encoding="utf-8")
    if elevation:
        (p.root / "product.json").write_text(
            f'{{"id": "{entry}", "name": "E2E Product", "publisher": "Zep Tests", "version": "2.1", '
            f'"elevation": "{elevation}"}}', encoding="utf-8")
    return p, entry


def manifest_of(exe):
    """The application manifest a program carries (the loader reads the one the resource directory names)."""
    wrestool = shutil.which("wrestool")
    if not wrestool:
        pytest.skip("wrestool (icoutils) is needed to read the manifest")
    return subprocess.run([wrestool, "-x", "--raw", "--type=24", str(exe)], capture_output=True,
                          check=True).stdout.decode("utf-8", "replace")


def entry_key(entry, per_user=False):
    if per_user:
        return "HKCU\\" + UNINSTALL_KEY + entry
    return "HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + entry


def quiet_uninstall(harness, values, config=None):
    program, args = split_command(values["QuietUninstallString"][1])
    return harness.run(program, *args, follow=True, config=config)


def copy_folder_of(run):
    """The private folder the uninstaller went on from, from the first process's log line (the last run's)."""
    found = None
    for text in run.texts():
        m = re.search(r"the uninstaller goes on in (.*)\\[^\\]+$", text)
        if m:
            found = m.group(1)
    return found


def test_silent_install_and_quiet_uninstall_leave_only_the_users_file(harness, tmp_path):
    folder = tmp_path / "Program" / "E2E Product"
    p, entry = make_product(harness, windows_path(folder))
    exe = harness.pack(p)
    run = harness.run(exe, "/S")
    assert run.code == 0 and not run.boxes, run.stdout
    assert sorted(x.name for x in folder.iterdir()) == ["app.exe", "docs", "empty", "uninstall.exe"]

    key = entry_key(entry)
    values = reg_values(key)
    assert values, f"no uninstall entry {key}"
    win_folder = windows_path(folder)
    # What the copy holds: the payload and the uninstaller.
    expected_kib = (sum(len(v if isinstance(v, bytes) else v.encode()) for v in PAYLOAD.values())
                    + (folder / "uninstall.exe").stat().st_size + 1023) // 1024
    assert values["DisplayName"] == ("REG_SZ", "E2E Product")
    assert values["DisplayVersion"] == ("REG_SZ", "2.1")
    assert values["Publisher"] == ("REG_SZ", "Zep Tests")
    assert values["DisplayIcon"] == ("REG_SZ", win_folder + "\\app.exe,0")
    assert values["InstallLocation"] == ("REG_SZ", win_folder)
    assert values["UninstallString"] == ("REG_SZ", f'"{win_folder}\\uninstall.exe"')
    assert values["QuietUninstallString"] == ("REG_SZ", f'"{win_folder}\\uninstall.exe" /S')
    assert values["EstimatedSize"] == ("REG_DWORD", hex(expected_kib))
    assert values["NoModify"] == ("REG_DWORD", "0x1") and values["NoRepair"] == ("REG_DWORD", "0x1")

    (folder / "docs" / "mine.txt").write_text("the user's own")
    (folder / "docs" / "guide.txt").write_text("rewritten by the user, longer than before")
    spare = tmp_path / "spare-uninstall.exe"
    shutil.copy(folder / "uninstall.exe", spare)
    first = quiet_uninstall(harness, values, config=logging_config())
    # The program Windows started ends at once; its copy does the work and ends cleanly too.
    assert first.exits == [0, 0], first.stdout
    assert not first.boxes
    assert reg_values(key) is None
    left = ["docs", "docs/guide.txt", "docs/mine.txt", "uninstall.json"]
    assert sorted(str(x.relative_to(folder)) for x in folder.rglob("*")) == left
    assert not list((tmp_path / "run").glob("*.lnk"))

    # The copy ran from a new folder with a name nobody could guess, which is gone or goes at the next start.
    copy = copy_folder_of(first)
    assert copy and re.search(r"\\zep-[0-9a-f]{32}$", copy), first.texts()
    assert any(t.startswith("zep: the copy " + copy) for t in first.texts()), first.texts()

    # Run once more (a second uninstall, its files already gone): nothing to do, still exit 0.
    shutil.copy(spare, folder / "uninstall.exe")
    second = harness.run(windows_path(folder / "uninstall.exe"), "/S", follow=True, config=logging_config())
    assert second.exits == [0, 0], second.stdout
    assert reg_values(key) is None
    assert sorted(str(x.relative_to(folder)) for x in folder.rglob("*")) == left
    assert copy_folder_of(second) != copy


def test_per_user_product_asks_no_elevation_and_registers_for_the_user(harness, tmp_path):
    p, entry = make_product(harness, "", per_user=True, elevation="user")
    # The user's own programs folder, as such products use it.
    (p.root / "scripts" / "auto_script.lua").write_text(
        (p.root / "scripts" / "auto_script.lua").read_text().replace(
            "FOLDER = [[]]", 'FOLDER = lua_get_environment("%LOCALAPPDATA%") .. "\\\\Programs\\\\" .. ENTRY'),
        encoding="utf-8")
    exe = harness.pack(p)
    assert 'level="asInvoker"' in manifest_of(exe)
    run = harness.run(exe, "/S")
    assert run.code == 0, run.stdout
    key = entry_key(entry, per_user=True)
    values = reg_values(key)
    assert values, f"no uninstall entry {key}"
    assert reg_values(entry_key(entry)) is None
    location = values["InstallLocation"][1]
    assert location.lower().endswith("\\appdata\\local\\programs\\" + entry.lower()), location
    uninstaller = values["UninstallString"][1].strip('"')
    out = subprocess.run([RUN_WINE, "winepath", "-u", uninstaller], capture_output=True, text=True, env=wine_env(),
                         stdin=subprocess.DEVNULL, timeout=120).stdout.strip()
    assert 'level="asInvoker"' in manifest_of(pathlib.Path(out))
    first = quiet_uninstall(harness, values)
    assert first.exits == [0, 0], first.stdout
    assert reg_values(key) is None
    assert not pathlib.Path(out).parent.exists()


def test_window_uninstall_asks_before_ending_a_running_program_and_the_user_can_keep_it(harness, tmp_path):
    folder = tmp_path / "Windowed"
    p, entry = make_product(harness, windows_path(folder))
    execute = p.root / "uninstall" / "scripts" / "execute.lua"
    # The desktop's own program runs in every wine session; the user keeps it.
    execute.write_text(execute.read_text() + r"""
function before_install()
  if not zep.close_program("explorer.exe", {silent = global_silent_install, title = "Uninstall E2E"}) then
    zep.finish_uninstall(run)
    os.exit(0)
  end
end
""", encoding="utf-8")
    p.skin({"layout/install_ui.xml": SKIN})
    exe = harness.pack(p)
    assert harness.run(exe, "/S").code == 0
    values = reg_values(entry_key(entry))
    program, args = split_command(values["UninstallString"][1])
    steps = "wait_window ZepInstallWindow 60\nclick 50 50\nwait_box 1 30\nwait_gone 30\n"
    no = harness.run(program, *args, follow=True, answer="IDNO", steps=steps)
    assert no.exits == [0, 0], no.stdout
    assert [b["caption"] for b in no.boxes] == ["Uninstall E2E"]
    assert "explorer.exe is running" in no.boxes[0]["text"]
    # Nothing was removed.
    assert (folder / "app.exe").exists() and (folder / "uninstall.exe").exists()
    assert reg_values(entry_key(entry)) is not None


SKIN = """<Window size="300,200">
  <TabLayout name="install_page_switch" pos="0,0,300,200">
    <TabLayout name="tab_switch">
      <Container><Button name="fast_install_button" float="true" pos="0,0,100,100" text="Uninstall"/></Container>
      <Container><Edit name="show_install_path" float="true" pos="0,0,10,10"/></Container>
    </TabLayout>
    <Container><Progress name="install_process" float="true" pos="0,0,200,10" min="0" max="100"/></Container>
    <Container><Button name="window_close_button" float="true" pos="0,0,100,100" text="Close"/></Container>
  </TabLayout>
</Window>"""


def test_planted_dlls_beside_the_uninstallers_copy_are_not_loaded(harness, tmp_path, planted):
    folder = tmp_path / "Planted"
    p, entry = make_product(harness, windows_path(folder))
    assert harness.run(harness.pack(p), "/S").code == 0
    # The copy as the uninstaller starts it, in a folder where DLLs of the names
    # it binds were planted (and wine told to prefer them, as Windows would).
    name = "planted-uninstall.exe"
    prefer_native(tmp_path, name, NATIVE_FIRST)
    copy_dir = tmp_path / "copy"
    plant(copy_dir, planted)
    shutil.copy(folder / "uninstall.exe", copy_dir / name)
    original = windows_path(folder / "uninstall.exe")
    run = harness.run(copy_dir / name, "--zep-uninstall-copy", "4000000", original.encode().hex(), b"/S".hex())
    assert run.code == 0, run.stdout
    assert reg_values(entry_key(entry)) is None and not (folder / "app.exe").exists()
    assert loaded(copy_dir) == []


def test_signed_installer_writes_a_signed_uninstaller_and_both_run(harness, tmp_path):
    signer, openssl = shutil.which("osslsigncode"), shutil.which("openssl")
    if not signer or not openssl:
        pytest.skip("osslsigncode and openssl are needed")
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(cert),
                    "-days", "2", "-subj", "/CN=Zep Test Signer", "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    folder = tmp_path / "Signed"
    p, entry = make_product(harness, windows_path(folder))
    sign = f"{signer} sign -certs '{cert}' -key '{key}' -n 'E2E Product' -in {{in}} -out {{out}}"
    exe = harness.pack(p, "setup.exe", "--sign-command", sign)

    def verified(path):
        return subprocess.run([signer, "verify", "-CAfile", str(cert), "-in", str(path)], capture_output=True,
                              text=True)

    check = verified(exe)
    assert check.returncode == 0, check.stdout + check.stderr
    run = harness.run(exe, "/S")
    assert run.code == 0, run.stdout
    check = verified(folder / "uninstall.exe")
    assert check.returncode == 0, check.stdout + check.stderr
    first = quiet_uninstall(harness, reg_values(entry_key(entry)))
    assert first.exits == [0, 0], first.stdout
    assert reg_values(entry_key(entry)) is None and not folder.exists()


def prefer_native(tmp_path, exe_name, dlls):
    """Makes wine, for this program name only, load these DLLs as Windows does:
    a copy in the program's folder before the system's."""
    reg = tmp_path / "prefer-native.reg"
    key = f"[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\{exe_name}\\DllOverrides]"
    values = [f'"{dll.removesuffix(".dll")}"="native,builtin"' for dll in dlls]
    reg.write_text("\r\n".join(["REGEDIT4", "", key.replace("[", "[-", 1), "", key, *values, ""]), encoding="ascii")
    subprocess.run([RUN_WINE, "reg", "import", windows_path(reg)], env=wine_env(), check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def test_the_demo_installs_with_s_and_its_quiet_uninstall_leaves_only_the_users_file(harness, tmp_path):
    root = pathlib.Path(__file__).resolve().parents[2]
    product = tmp_path / "demo"
    for part in ("scripts", "skin", "payload", "uninstall"):
        shutil.copytree(root / "examples/demo" / part, product / part)
    shutil.copy(root / "examples/demo/product.json", product)
    shutil.copy(pathlib.Path(os.environ["ZEP_TESTDRV"]).parent / "zep-demo-app.exe", product / "payload/zep-demo.exe")
    exe = harness.pack(Product(product))
    installed = prefix_drive() / "Program Files (x86)" / "Zep Demo"
    shutil.rmtree(installed, ignore_errors=True)  # what ./zep demo leaves: the file its user added
    subprocess.run([RUN_WINE, "reg", "delete", entry_key("ZepDemo"), "/f"], env=wine_env(), capture_output=True,
                   stdin=subprocess.DEVNULL, timeout=120)  # and an entry a stopped run may leave
    run = harness.run(exe, "/S")
    assert run.code == 0 and not run.boxes, run.stdout
    assert "install_init: Zep Demo 1.0.0 (install) (silent)" in (run.file("demo-result.txt") or "")
    key = entry_key("ZepDemo")
    values = reg_values(key)
    assert values, f"no uninstall entry {key}"
    folder = "C:\\Program Files (x86)\\Zep Demo"
    assert values["DisplayName"] == ("REG_SZ", "Zep Demo") and values["DisplayVersion"] == ("REG_SZ", "1.0.0")
    assert values["Publisher"] == ("REG_SZ", "The Zep Demo Makers")
    assert values["DisplayIcon"] == ("REG_SZ", folder + "\\zep-demo.exe")
    assert values["InstallLocation"] == ("REG_SZ", folder)
    assert values["QuietUninstallString"] == ("REG_SZ", f'"{folder}\\uninstall.exe" /S')
    assert int(values["EstimatedSize"][1], 16) > 0 and values["NoModify"][1] == values["NoRepair"][1] == "0x1"
    (installed / "my-notes.txt").write_text("the user's")
    gone = quiet_uninstall(harness, values)
    assert gone.exits == [0, 0], gone.stdout
    assert reg_values(key) is None
    assert sorted(p.name for p in installed.iterdir()) == ["my-notes.txt"]
    assert not (prefix_drive() / "users/Public/Desktop/Zep Demo.lnk").exists()
    assert not (prefix_drive() / "ProgramData/Microsoft/Windows/Start Menu/Programs/Zep Demo").exists()
    shutil.rmtree(installed, ignore_errors=True)


WRITE_TWICE = r"""
local zep = require("zep")
global_silent_install = true
function install_init()
  local target = FOLDER .. "\\new\\deeper\\uninstall.exe"
  local f = assert(io.open(FOLDER .. "\\result.txt", "w"))
  f:write(tostring(zep.write_uninstaller(target)), " ")
  f:write(tostring(zep.write_uninstaller(target)), "\n")
  f:close()
end
"""


@pytest.mark.parametrize("with_uninstaller", [True, False], ids=["carried", "none"])
def test_write_uninstaller_unpacks_in_place_and_leaves_nothing_else(harness, tmp_path, with_uninstaller):
    # The packer carries the uninstaller compressed; writing it unpacks it
    # beside the target, into a folder that does not exist yet, twice over
    # the same path. Without one the script hears false and finds no
    # temporary file left.
    folder = tmp_path / "target"
    folder.mkdir()
    p = harness.product()
    p.script("configure", f"FOLDER = [[{windows_path(folder)}]]").script("common", "local _ = 1")
    p.script("execute", WRITE_TWICE).skin()
    if with_uninstaller:
        u = p.root / "uninstall" / "scripts"
        u.mkdir(parents=True)
        for name in ("configure", "common", "execute"):
            (u / f"{name}.lua").write_text("local _ = 1\n", encoding="utf-8")
    run = harness.run(harness.pack(p), config=logging_config())
    assert run.code == 0, run.stdout
    written = folder / "new" / "deeper" / "uninstall.exe"
    if with_uninstaller:
        assert (folder / "result.txt").read_text() == "true true\n"
        assert sorted(str(x.relative_to(folder)) for x in folder.rglob("*")) == [
            "new", "new/deeper", "new/deeper/uninstall.exe", "result.txt"]
        assert written.read_bytes()[:2] == b"MZ" and written.stat().st_size > 1 << 20
    else:
        assert (folder / "result.txt").read_text() == "false false\n"
        assert sorted(x.name for x in folder.rglob("*")) == ["result.txt"]
        assert any("cannot write the uninstaller" in t for t in run.texts()), run.texts()
