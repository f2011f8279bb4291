"""The install window driven like a user: the driver clicks at the fixture
skin's control rectangles (ui_fixtures/install_ui.xml, client pixels), reads
the path box and takes screenshots of each page (kept beside the run)."""
import contextlib
import json
import os
import pathlib
import shutil
import subprocess
import uuid

import pytest

from conftest import RUN_WINE, TESTDRV, logging_config

FIXTURE = pathlib.Path(__file__).parent / "ui_fixtures" / "install_ui.xml"
DEMO_APP = pathlib.Path(TESTDRV).parent / "zep-demo-app.exe" if TESTDRV else None
PROGRAM_FILES_X86 = "C:\\Program Files (x86)"

# Client points of the fixture's controls (the pages start 30 pixels down).
AGREE, OPTION, CHECK, LINK = (30, 310), (70, 270), (30, 270), (80, 310)
FAST, CUSTOM = (480, 350), (310, 350)
INSTALL_NOW, BACK, BROWSE = (480, 350), (310, 350), (515, 115)
RUN, CLOSE = (480, 350), (560, 15)

HOOKS = """
kernel = DllInterface.Load('kernel32.dll')
thread_id = kernel:Get('GetCurrentThreadId', 'uint')
main_thread = thread_id()
function note(what)
  local f = assert(io.open('hooks.txt', 'a'))
  f:write(what, '|', thread_id() == main_thread and 'main' or 'worker', '\\n')
  f:close()
end
function file_exists(name)
  local f = io.open(name) if f then f:close() return true end return false
end
function before_install()
  note('before_install ' .. native_ui_install_path)
  if BOX_IN_BEFORE_INSTALL then lua_messagebox('before install', 'product') end
  global_install_path = native_ui_install_path
  if NEED_SPACE_ONCE then NEED_SPACE_ONCE = false global_install_space = 1 << 62 else global_install_space = 1 end
end
function install_application()
  note('install_application')
  lua_uncompress('', global_install_path)
  while not file_exists('go.txt') do lua_sleep(100) end
  WORKER_ERROR()
end
function before_complete() note('before_complete') end
function after_complete() note('after_complete') end
function handle_ui_checkbox(kind, name, checked) note('checkbox ' .. kind .. ' ' .. name .. ' ' .. tostring(checked)) end
"""


def skin_text(progress_format="%3d%%", progress_range='min="0" max="100"', drop=(), licence="licence.txt"):
    lines = FIXTURE.read_text(encoding="utf-8").replace("@PROGRESS_FORMAT@", progress_format)
    lines = lines.replace("@LICENCE@", licence)
    lines = lines.replace("@PROGRESS_RANGE@", progress_range).splitlines()
    return "\n".join(l for l in lines if not any(f'name="{d}"' in l for d in drop))


def make_product(harness, skin, configure="", worker_error="function WORKER_ERROR() end"):
    p = harness.product()
    folder = f"C:\\\\zep-ui-{uuid.uuid4().hex[:8]}\\\\UI Product"
    p.script("configure", f"""
global_install_basepath = '\\\\UI Product'
global_main_app_name = 'app.exe'
global_start_parameter = '--no-window two  words'
TEST_FOLDER = '{folder}'
{configure}""")
    p.script("common", worker_error)
    p.script("execute", HOOKS)
    p.skin({"layout/install_ui.xml": skin})
    p.payload({"app.exe": DEMO_APP.read_bytes()})
    return p, folder.replace("\\\\", "\\")


def drive(harness, exe, steps, timeout=180):
    """Runs the installer with the driver following `steps`; returns the events."""
    workdir = exe.parent
    (workdir / (exe.stem + ".json")).write_text(json.dumps(logging_config()), encoding="utf-8")
    (workdir / "steps.txt").write_text("\n".join(steps) + "\n", encoding="utf-8")
    cmd = [RUN_WINE, TESTDRV, "run", "--timeout", str(timeout), "--steps", "steps.txt", exe.name]
    env = dict(os.environ, ZEP_WINE_TIMEOUT=str(timeout + 30), ZEP_WINE_64="1")
    out_path = workdir / "driver.out"
    with open(out_path, "wb") as out, open(workdir / "driver.err", "wb") as err:
        subprocess.run(cmd, cwd=workdir, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env,
                       timeout=timeout + 60)
    events = [json.loads(l) for l in out_path.read_text(encoding="utf-8", errors="replace").splitlines()
              if l.startswith("{")]
    assert not [e for e in events if e["event"] == "timeout"], events
    return events


def steps_of(events):
    return [e for e in events if e["event"] == "step"]


def hooks(workdir):
    p = workdir / "hooks.txt"
    return p.read_text(encoding="utf-8").splitlines() if p.exists() else []


def log_texts(workdir):
    p = workdir / "run.log"
    return [l.split("|", 3)[3] for l in p.read_text(encoding="utf-8", errors="replace").splitlines()
            if l.count("|") >= 3] if p.exists() else []


def keep_screenshots(workdir, names):
    """BMP screenshots of the driver kept as artifacts (ZEP_UI_ARTIFACTS or beside the run)."""
    target = pathlib.Path(os.environ.get("ZEP_UI_ARTIFACTS", workdir))
    target.mkdir(parents=True, exist_ok=True)
    for n in names:
        if (workdir / n).exists() and target != workdir:
            shutil.copy(workdir / n, target / n)


def unix_path(workdir, windows_path):
    """A C:\\ path of the wine prefix seen from Linux."""
    prefix = pathlib.Path(os.environ.get("WINEPREFIX", os.environ.get("ZEP_WINE_PREFIX", "")))
    return prefix / "drive_c" / windows_path[3:].replace("\\", "/")


def wait_for(path, seconds=30):
    """The launched program is not waited for by the installer; it makes its
    note file first and writes its line (never empty) a moment later."""
    import time
    end = time.time() + seconds
    while not (path.exists() and path.stat().st_size > 0) and time.time() < end:
        time.sleep(0.2)


def test_user_installs_through_the_window(harness):
    product, folder = make_product(harness, skin_text(), "NEED_SPACE_ONCE = true")
    exe = harness.pack(product)
    events = drive(harness, exe, [
        "wait_window ZepInstallWindow 90",
        "read_edit",                                   # 1: the default folder
        "screenshot page0.bmp",
        f"click {FAST[0]} {FAST[1]}",                  # disabled until agreed: nothing
        f"click {OPTION[0]} {OPTION[1]}",              # an option: not forwarded
        f"click {AGREE[0]} {AGREE[1]}",                # agree: forwarded, buttons enabled
        f"click {CUSTOM[0]} {CUSTOM[1]}",              # view 1
        "screenshot page0_custom.bmp",
        "answer IDCANCEL",
        f"click {BROWSE[0]} {BROWSE[1]}",              # folder chooser, cancelled
        "wait_box 1 30",
        "sleep 500",
        "read_edit",                                   # 2: unchanged
        f"set_edit {folder}",
        "answer HOLD",
        f"click {INSTALL_NOW[0]} {INSTALL_NOW[1]}",    # too little space: box held open
        "wait_box 2 30",
        f"click {INSTALL_NOW[0]} {INSTALL_NOW[1]}",    # ignored while the box is open
        f"click {BROWSE[0]} {BROWSE[1]}",              # ignored too
        "sleep 500",
        "answer IDOK",
        "wait_log 30 install window: the installation does not start",
        f"click {INSTALL_NOW[0]} {INSTALL_NOW[1]}",    # enough space now
        "wait_log 30 install window: page 1",
        "screenshot page1.bmp",
        f"click {CHECK[0]} {CHECK[1]}",                # a check box while the worker runs: kept
        "close",                                       # refused while the worker runs
        "alt_f4",
        f"click {CLOSE[0]} {CLOSE[1]}",
        "sleep 1500",
        "alive",
        "touch go.txt",
        "wait_log 60 install window: page 2",
        "screenshot page2.bmp",
        f"click {CHECK[0]} {CHECK[1]}",                # shortcut check box, forwarded at once
        f"click {RUN[0]} {RUN[1]}",
        "wait_gone 30",
    ])
    workdir = exe.parent
    keep_screenshots(workdir, ["page0.bmp", "page0_custom.bmp", "page1.bmp", "page2.bmp"])
    steps = steps_of(events)
    assert all(s["ok"] for s in steps), steps
    edits = [s["text"] for s in steps if s["op"] == "read_edit"]
    assert edits == [PROGRAM_FILES_X86 + "\\UI Product"] * 2
    boxes = [e for e in events if e["event"] == "box"]
    assert "选择安装目录:" in boxes[0]["text"] + boxes[0]["caption"], boxes[0]
    assert boxes[1]["text"].startswith("The application need"), boxes[1]
    assert len(boxes) == 2
    assert [e["code"] for e in events if e["event"] == "exit"] == [0]
    assert hooks(workdir) == [
        "checkbox selectchanged agree_license true|main",
        f"before_install {folder}|main",
        f"before_install {folder}|main",
        "install_application|worker",
        "before_complete|worker",
        "checkbox selectchanged opt_during true|main",
        "checkbox selectchanged shortcut false|main",
        "after_complete|main",
        "after_complete|main",
    ]
    texts = log_texts(workdir)
    assert any(t.startswith("install window: start ignored") for t in texts)
    assert any(t.startswith("install window: the installation is running, the window stays open") for t in texts)
    launched = unix_path(workdir, folder) / "launched.txt"
    wait_for(launched)
    assert launched.read_text(encoding="utf-8").splitlines() == ["--no-window two  words"]


@pytest.mark.parametrize("case", ["no_progress", "hostile_format", "worker_exception", "empty_layout"])
def test_window_survives_a_broken_skin_or_hook(harness, case):
    skin = {
        "no_progress": skin_text(drop=("install_process", "install_process_text", "fast_install_button")),
        "hostile_format": skin_text(progress_format="%s%n%s", progress_range='min="0" max="50"'),
        "worker_exception": skin_text(),
        "empty_layout": "<Window><Broken",
    }[case]
    worker_error = ("function WORKER_ERROR() error(setmetatable({}, {__tostring = function() return 'boom' end})) end"
                    if case == "worker_exception" else "function WORKER_ERROR() end")
    product, folder = make_product(harness, skin, worker_error=worker_error)
    exe = harness.pack(product)
    (exe.parent / "go.txt").write_text("go")
    if case == "empty_layout":
        steps = ["wait_window ZepInstallWindow 90", "sleep 500", "alt_f4", "wait_gone 30"]
    else:
        steps = ["wait_window ZepInstallWindow 90", f"click {AGREE[0]} {AGREE[1]}", f"click {CUSTOM[0]} {CUSTOM[1]}",
                 f"set_edit {folder}", f"click {INSTALL_NOW[0]} {INSTALL_NOW[1]}",
                 "wait_log 60 install window: page 2", f"click {RUN[0]} {RUN[1]}", "wait_gone 30"]
    events = drive(harness, exe, steps)
    steps_done = steps_of(events)
    assert all(s["ok"] for s in steps_done), steps_done
    # Closed on its first page (an empty layout has nothing else): cancelled.
    assert [e["code"] for e in events if e["event"] == "exit"] == [1602 if case == "empty_layout" else 0]
    texts = log_texts(exe.parent)
    recorded = [h.split("|")[0] for h in hooks(exe.parent)]
    if case == "empty_layout":
        assert recorded == ["after_complete"]
        assert "install window: the skin has no control install_page_switch" in texts
        return
    assert recorded[-2:] == ["after_complete", "after_complete"]
    assert recorded.index("before_complete") < recorded.index("after_complete")
    if case == "no_progress":
        assert "install window: the skin has no control install_process" in texts
    if case == "hostile_format":
        assert any("the progress format \"%s%n%s\" is not one integer conversion" in t for t in texts)
        assert "install window: install_process has the range 0..50, progress is shown on it as 0..100" in texts


def test_silent_install_shows_the_completion_page(harness):
    product, folder = make_product(harness, skin_text(), "global_silent_install = true\n"
                                   "global_show_completewindow = true\nglobal_install_path = TEST_FOLDER")
    exe = harness.pack(product)
    (exe.parent / "go.txt").write_text("go")
    events = drive(harness, exe, [
        "wait_window ZepInstallWindow 90",
        "wait_log 30 install window: page 2",
        "screenshot silent_complete.bmp",
        f"click {RUN[0]} {RUN[1]}",
        "wait_gone 30",
    ])
    keep_screenshots(exe.parent, ["silent_complete.bmp"])
    assert all(s["ok"] for s in steps_of(events)), events
    assert [e["code"] for e in events if e["event"] == "exit"] == [0]
    assert hooks(exe.parent) == [f"before_install {folder}|main", "install_application|main", "before_complete|main",
                                 "after_complete|main", "after_complete|main"]
    launched = unix_path(exe.parent, folder) / "launched.txt"
    wait_for(launched)
    assert launched.read_text(encoding="utf-8").splitlines() == ["--no-window two  words"]


@pytest.mark.parametrize("url,link", [("", "viewer.exe"), ("viewer.exe", "not-there.exe")])
def test_licence_link_opens_the_url_or_the_link_target(harness, url, link):
    product, _ = make_product(harness, skin_text(licence=link), f"global_licence_url = '{url}'")
    exe = harness.pack(product)
    shutil.copy(DEMO_APP, exe.parent / "viewer.exe")  # notes its start in launched.txt beside itself
    events = drive(harness, exe, [
        "wait_window ZepInstallWindow 90",
        f"click {LINK[0]} {LINK[1]}",
        "wait_log 30 install window: opening the licence viewer.exe",
        "sleep 1000",
        "close",
        "wait_gone 30",
    ])
    assert all(s["ok"] for s in steps_of(events)), events
    assert [e["code"] for e in events if e["event"] == "exit"] == [1602]  # closed before installing
    wait_for(exe.parent / "launched.txt")
    assert (exe.parent / "launched.txt").read_text(encoding="utf-8").splitlines() == [""]
    assert hooks(exe.parent) == ["after_complete|main"]


def test_a_box_of_a_hook_keeps_window_clicks_out_of_the_scripts(harness):
    product, folder = make_product(harness, skin_text(), "BOX_IN_BEFORE_INSTALL = true")
    exe = harness.pack(product)
    (exe.parent / "go.txt").write_text("go")
    events = drive(harness, exe, [
        "wait_window ZepInstallWindow 90",
        f"click {AGREE[0]} {AGREE[1]}",
        "answer HOLD",
        f"click {FAST[0]} {FAST[1]}",
        "wait_box 1 30",
        f"click {CHECK[0]} {CHECK[1]}",   # inside before_install's box: kept for later
        f"click {FAST[0]} {FAST[1]}",     # no second start
        "close",                          # refused while the hook runs
        "sleep 500",
        "answer IDOK",
        "wait_log 60 install window: page 2",
        f"click {RUN[0]} {RUN[1]}",
        "wait_gone 30",
    ])
    assert all(s["ok"] for s in steps_of(events)), events
    assert [e["code"] for e in events if e["event"] == "exit"] == [0]
    assert [b["text"] for b in events if b["event"] == "box"] == ["before install"]
    assert hooks(exe.parent) == [
        "checkbox selectchanged agree_license true|main",
        f"before_install {PROGRAM_FILES_X86}\\UI Product|main",
        "install_application|worker",
        "before_complete|worker",
        "checkbox selectchanged opt_desktop true|main",
        "after_complete|main",
        "after_complete|main",
    ]
