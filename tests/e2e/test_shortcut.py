"""Shortcuts made by a packed installer under wine: the links land in the
prefix's all-users desktop, quick launch and start-menu folders, an
independent parser (lnkinfo) reads back what they hold, a second run removes
them with the product folder, and the per-user application ID is the same in
both runs."""
import os
import pathlib
import subprocess
import uuid

from conftest import logging_config

EXECUTE = r"""
function install_init()
  local words = lua_get_commandline_param()
  local mode = words[2]
  local out = {}
  lua_create_directory(TARGET_DIR)
  local f = assert(io.open(TARGET_DIR .. '\\app.exe', 'wb'))
  f:write('MZ')
  f:close()
  if mode == 'create' then
    out[#out + 1] = 'created=' .. tostring(lua_create_shortcut(7, TARGET_DIR .. '\\app.exe', '--flag "x y"',
                                                               'Zep.E2E', NAME, 'E2E description', FOLDER, false))
    out[#out + 1] = 'notarget=' .. tostring(lua_create_desktop_shortcut(nil, nil, nil, NAME .. '-none'))
  else
    out[#out + 1] = 'removed=' .. tostring(lua_remove_desktop_shortcut(TARGET_DIR .. '\\APP.EXE', FOLDER))
  end
  out[#out + 1] = 'appid=' .. lua_create_appid('Zep E2E')
  local r = assert(io.open('result-' .. mode .. '.txt', 'w'))
  r:write(table.concat(out, '\n'))
  r:close()
end
global_silent_install = true
"""


def prefix_drive() -> pathlib.Path:
    prefix = os.environ.get("ZEP_WINE_PREFIX") or os.path.expanduser("~/.cache/zep-wine/prefix")
    return pathlib.Path(prefix) / "drive_c"


def find_links(name):
    """The link files of that name below the prefix's user and shared folders
    (symbolic links, such as wine's folders into the Linux home, not followed)."""
    drive = prefix_drive()
    found = []
    for top in ("users", "ProgramData"):
        for folder, _dirs, files in os.walk(drive / top, followlinks=False):
            found += [pathlib.Path(folder) / f for f in files if f == name + ".lnk"]
    return found


def lnkinfo(path: pathlib.Path) -> dict:
    proc = subprocess.run(["lnkinfo", str(path)], capture_output=True, text=True, timeout=60)
    assert proc.returncode == 0, proc.stderr
    fields = {}
    for line in proc.stdout.splitlines():
        if ":" in line:
            key, value = line.split(":", 1)
            fields.setdefault(key.strip(), value.strip())
    return fields


def results(run, mode):
    text = run.file(f"result-{mode}.txt") or ""
    return dict(line.split("=", 1) for line in text.splitlines() if "=" in line)


def test_shortcuts_made_read_back_and_removed(harness):
    tag = uuid.uuid4().hex[:8]
    name = "ZepE2E-" + tag
    folder = "ZepE2E Folder " + tag
    target_dir = "C:\\ZepShortcutE2E-" + tag
    p = harness.product()
    p.script("auto_script", f"NAME = '{name}'\nFOLDER = '{folder}'\nTARGET_DIR = [[{target_dir}]]")
    p.script("configure", "local _ = 1").script("common", "local _ = 2")
    p.script("execute", EXECUTE).skin()
    exe = harness.pack(p)
    drive = prefix_drive()
    try:
        run = harness.run(exe, "create", config=logging_config())
        assert run.code == 0, run.stdout
        created = results(run, "create")
        assert created["created"] == "true"
        assert created["notarget"] == "false"

        links = find_links(name)
        parents = sorted(link.parent.name for link in links)
        assert parents == sorted(["Desktop", "Quick Launch", folder]), links
        menu_link = next(link for link in links if link.parent.name == folder)
        assert menu_link.parent.parent.name == "Programs"
        assert not find_links(name + "-none")

        for link in links:
            info = lnkinfo(link)
            assert info.get("Local path", "").lower() == (target_dir + "\\app.exe").lower(), info
            assert info.get("Working directory") == target_dir, info
            assert info.get("Command line arguments") == '--flag "x y"', info
            assert info.get("Description") == "E2E description", info

        again = harness.run(exe, "remove", config=logging_config())
        assert again.code == 0, again.stdout
        removed = results(again, "remove")
        assert removed["removed"] == "true"
        assert not find_links(name)
        assert not menu_link.parent.exists()
        assert menu_link.parent.parent.exists()

        # The per-user application ID is the same in every run.
        assert created["appid"] == removed["appid"]
        assert created["appid"].startswith("Zep_E2E.") and len(created["appid"]) == len("Zep_E2E") + 21
    finally:
        for link in find_links(name):
            link.unlink()
        for top, dirs, _files in os.walk(drive / "ProgramData", followlinks=False):
            if folder in dirs:
                menu = pathlib.Path(top) / folder
                for child in menu.iterdir():
                    child.unlink()
                menu.rmdir()
        target = drive / target_dir[3:]
        if target.exists():
            for child in target.iterdir():
                child.unlink()
            target.rmdir()


VERSIONED = r"""
function install_init()
  lua_create_directory(TARGET_DIR)
  local f = assert(io.open(TARGET_DIR .. '\\app.exe', 'wb'))
  f:write('MZ')
  f:close()
  local out = {}
  out[#out + 1] = 'version=' .. tostring(lua_get_windows_version())
  out[#out + 1] = 'created=' .. tostring(lua_create_startmenu_shortcut(TARGET_DIR .. '\\app.exe', nil, nil, NAME,
                                                                        nil, FOLDER, true))
  out[#out + 1] = 'removed=' .. tostring(lua_remove_desktop_shortcut(TARGET_DIR .. '\\app.exe', FOLDER))
  local r = assert(io.open('result.txt', 'w'))
  r:write(table.concat(out, '\n'))
  r:close()
end
global_silent_install = true
"""


def wine_reg(*args):
    from conftest import RUN_WINE
    env = dict(os.environ, ZEP_WINE_64="1", ZEP_WINE_TIMEOUT="60")
    return subprocess.run([RUN_WINE, "reg", *args], capture_output=True, text=True, env=env,
                          stdin=subprocess.DEVNULL, timeout=120)


def test_pinning_and_app_shortcuts_follow_the_windows_version(harness):
    """Windows 7: the new start-menu link is pinned
    (wine refuses the verb: one information record) and the app-shortcuts
    location is not visited. Windows 10 (the prefix's own mode): no pinning,
    and that location cannot be resolved, which is logged but is no failure
    to remove."""
    tag = uuid.uuid4().hex[:8]
    name = "ZepPin-" + tag
    folder = "ZepPin Folder " + tag
    target_dir = "C:\\ZepShortcutPin-" + tag
    p = harness.product()
    p.script("auto_script", f"NAME = '{name}'\nFOLDER = '{folder}'\nTARGET_DIR = [[{target_dir}]]")
    p.script("configure", "local _ = 1").script("common", "local _ = 2")
    p.script("execute", VERSIONED).skin()
    exe7 = harness.pack(p, f"pin7-{tag}.exe")
    exe10 = harness.pack(p, f"pin10-{tag}.exe")
    key = f"HKCU\\Software\\Wine\\AppDefaults\\{exe7.name}"
    drive = prefix_drive()
    try:
        assert wine_reg("add", key, "/v", "Version", "/d", "win7", "/f").returncode == 0
        for exe, version in ((exe7, "4"), (exe10, "10")):
            run = harness.run(exe, config=logging_config(path=exe.stem + ".log"))
            assert run.code == 0, run.stdout
            text = (run.workdir / "result.txt").read_text(encoding="utf-8")
            result = dict(line.split("=", 1) for line in text.splitlines())
            assert result == {"version": version, "created": "true", "removed": "true"}, result
            records = run.log(exe.stem + ".log")
            texts = [r[3] for r in records]
            pin_lines = [t for t in texts if t.startswith("Could not pin ")]
            location6 = [r for r in records if r[3] == "Failed to delete shortcuts in ShortcutLocation: 6"]
            if version == "4":
                assert len(pin_lines) == 1 and pin_lines[0].endswith(name + ".lnk to the taskbar"), texts
                assert not location6, texts
            else:
                assert not pin_lines, texts
                assert len(location6) == 1 and location6[0][0] == "Critical", records
                assert "Could not get application shortcuts location." in texts
                assert "Cannot find path at location 6" in texts
            assert not find_links(name)
    finally:
        wine_reg("delete", key, "/f")
        for link in find_links(name):
            link.unlink()
        target = drive / target_dir[3:]
        if target.exists():
            for child in target.iterdir():
                child.unlink()
            target.rmdir()
