"""What a silent run loads at start: the graphics, COM and shell libraries are bound on
their first call (from the system directory), not when the program starts."""
import os
import re
import shutil
import subprocess

from conftest import RUN_WINE
from test_dll_planting import planted  # noqa: F401 (the fixture: a DLL that marks its own loading)

# Loaded only by what needs them; a silent run whose scripts use no window,
# picture, shortcut or dialog needs none of them before the install folder.
NOT_AT_START = ["gdiplus.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "usp10.dll",
                "comdlg32.dll", "comctl32.dll"]

SCRIPT = r"""
global_silent_install = true
local kernel = DllInterface.Load('kernel32.dll')
local module_handle = kernel:Get('GetModuleHandleA', 'uint')
function report(text) local f = assert(io.open('loaded.txt', 'a')) f:write(text, '\n') f:close() end
function loaded(names)
  local out = {}
  for _, name in ipairs(names) do
    if module_handle(name) ~= 0 then out[#out + 1] = name end
  end
  return table.concat(out, ' ')
end
function install_init() report('init: ' .. loaded({%s})) end
function after_complete() report('after: ' .. loaded({'shell32.dll'})) end
"""


def test_silent_run_binds_the_gui_and_com_libraries_late(harness):
    names = ", ".join(f"'{n}'" for n in NOT_AT_START)
    p = harness.product()
    p.script("configure", "x = 1").script("common", "y = 2").script("execute", SCRIPT % names)
    exe = harness.pack(p.skin())
    run = harness.run(exe, "/log_enable")
    assert run.code == 0 and not run.boxes, (run.code, run.boxes)
    # None of them before the scripts' first hook; shell32 once the default
    # install folder was looked up through it.
    assert (run.file("loaded.txt") or "").splitlines() == ["init: ", "after: shell32.dll"]
    # The command line reached the program: the switch opened the file log,
    # where the folder that shell32 gave stands.
    logs = list((exe.parent / "logs").glob("*.log"))
    assert len(logs) == 1, logs
    text = logs[0].read_text(encoding="utf-8", errors="replace")
    assert re.search(r"silent install path : C:\\Program Files[^\n]*", text), text


PLANTED_EXE = "late-planted-setup.exe"
# Bound late on a silent run's path (the default install folder).
LATE_PLANTED = ["shell32.dll", "shlwapi.dll"]


def prefer_planted(tmp_path):
    """Makes wine, for this program name only, take a copy of these DLLs in the
    program's folder before the system's, as Windows would if they were no known DLLs."""
    reg = tmp_path / "prefer-planted.reg"
    key = f"[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\{PLANTED_EXE}\\DllOverrides]"
    values = [f'"{name.removesuffix(".dll")}"="native,builtin"' for name in LATE_PLANTED]
    removed = key.replace("[", "[-", 1)
    reg.write_text("\r\n".join(["REGEDIT4", "", removed, "", key, *values, ""]), encoding="ascii")
    env = dict(os.environ, ZEP_WINE_64="1")
    subprocess.run([RUN_WINE, "reg", "import", "Z:" + str(reg).replace("/", "\\")], env=env, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def test_late_bound_libraries_come_from_the_system_directory(harness, planted, tmp_path):  # noqa: F811
    prefer_planted(tmp_path)
    p = harness.product()
    p.script("configure", "x = 1").script("common", "y = 2").script("execute", "global_silent_install = true")
    exe = harness.pack(p.skin(), PLANTED_EXE)
    for name in LATE_PLANTED:
        shutil.copy(planted, exe.parent / name)
    run = harness.run(exe, "/log_enable")
    assert run.code == 0 and not run.boxes, (run.code, run.boxes)
    assert not list(exe.parent.glob("*.loaded")), "a planted copy was loaded"
    # The system's shell32 gave the default install folder.
    logs = list((exe.parent / "logs").glob("*.log"))
    assert len(logs) == 1, logs
    text = logs[0].read_text(encoding="utf-8", errors="replace")
    assert re.search(r"silent install path : C:\\Program Files", text), text
