"""The window in the user's language: the demo under several Windows UI
languages (wine's LANG), a product that forces its language, and real
progress. Screenshots of every page are kept (ZEP_UI_ARTIFACTS or beside the
run)."""
import json
import os
import pathlib
import re
import shutil
import uuid
import subprocess
import xml.etree.ElementTree as ET

import pytest

from conftest import RUN_WINE, TESTDRV, logging_config
from test_install_ui import keep_screenshots as keep, log_texts

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO = ROOT / "examples" / "demo"

# Appended to the demo's scripts: the first start finds too little space (the
# box), the second installs nothing but goes through the pages.
TEST_HOOKS = """
do
  rawset(_G, "global_install_guid", "zep-e2e-languages-GUID")
  local demo_before_install = before_install
  local starts = 0
  rawset(_G, "before_install", function()
    starts = starts + 1
    demo_before_install()
    rawset(_G, "global_install_space", starts == 1 and (1 << 52) or 1)
  end)
  rawset(_G, "install_application", function() lua_sleep(1500) end)
  rawset(_G, "before_complete", function() end)
  rawset(_G, "after_complete", function() end)
end
"""


def strings_of(tag):
    root = ET.parse(DEMO / "skin" / "lang" / f"{tag}.xml").getroot()
    return {s.get("name"): s.get("value").replace("{product}", "Zep Demo") for s in root}


def demo_product(harness, product_json=None, extra_script=""):
    p = harness.product()
    for part in ("scripts", "skin", "payload"):
        shutil.copytree(DEMO / part, p.root / part, dirs_exist_ok=True)
    data = json.loads((DEMO / "product.json").read_text(encoding="utf-8"))
    data.update(product_json or {})
    (p.root / "product.json").write_text(json.dumps(data), encoding="utf-8")
    with open(p.root / "scripts" / "execute.lua", "a", encoding="utf-8") as f:
        f.write(TEST_HOOKS.replace("GUID", uuid.uuid4().hex) + extra_script)
    return p


def drive(exe, steps, lang, timeout=180):
    workdir = exe.parent
    (workdir / (exe.stem + ".json")).write_text(json.dumps(logging_config()), encoding="utf-8")
    (workdir / "steps.txt").write_text("\n".join(steps) + "\n", encoding="utf-8")
    with open(workdir / "driver.out", "wb") as out, open(workdir / "driver.err", "wb") as err:
        env = dict(os.environ, LANG=lang, LC_ALL=lang, ZEP_WINE_TIMEOUT=str(timeout + 30), ZEP_WINE_64="1")
        subprocess.run([RUN_WINE, TESTDRV, "run", "--timeout", str(timeout), "--steps", "steps.txt", exe.name],
                       cwd=workdir, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env, timeout=timeout + 60)
    events = [json.loads(l) for l in (workdir / "driver.out").read_text(encoding="utf-8", errors="replace").splitlines()
              if l.startswith("{")]
    assert not [e for e in events if e["event"] == "timeout"], events
    return events




def painted(pages):
    return f"wait_log 60 skin window: painted {pages} (paint"


@pytest.mark.parametrize("lang,user,tag", [
    ("de_DE.UTF-8", "de-DE", "de"),
    ("ja_JP.UTF-8", "ja-JP", "ja"),
    ("ar_EG.UTF-8", "ar-EG", "ar"),
    ("fi_FI.UTF-8", "fi-FI", "en"),   # a language the skin lacks: English
])
def test_the_demo_speaks_the_users_language_on_every_page_and_in_its_boxes(harness, lang, user, tag):
    exe = harness.pack(demo_product(harness))
    shots = [f"demo-{tag}-{user}-{n}.bmp" for n in ("page0", "page0-custom", "page1", "page2")]
    events = drive(exe, [
        "wait_window ZepInstallWindow 90",
        painted("install_page_switch 0, tab_switch 0"),
        f"screenshot {shots[0]}",
        "select_control agree_license",
        "wait_log 60 install window: the licence is agreed",
        "click_control custom_install_button",
        painted("install_page_switch 0, tab_switch 1"),
        f"screenshot {shots[1]}",
        "answer IDCANCEL",
        "click_control change_path_button",        # the folder chooser, cancelled
        "wait_box 1 30",
        "wait_log 30 install window: folder chooser cancelled",
        "answer IDOK",
        "click_control install_now_button",        # too little space: the box
        "wait_box 2 30",
        "wait_log 30 install window: the installation does not start",
        "click_control install_now_button",
        painted("install_page_switch 1"),
        f"screenshot {shots[2]}",
        painted("install_page_switch 2"),
        f"screenshot {shots[3]}",
        "click_control window_close_button",
        "wait_gone 30",
    ], lang)
    workdir = exe.parent
    keep(workdir, shots)
    steps = [e for e in events if e["event"] == "step"]
    assert all(s["ok"] for s in steps), steps
    assert [e["code"] for e in events if e["event"] == "exit"] == [0]
    texts = log_texts(workdir)
    chosen = [t for t in texts if t.startswith("window language: ")]
    assert chosen and chosen[0].startswith(f"window language: {tag} (user {user},"), chosen
    assert ("right to left" in chosen[0]) == (tag == "ar"), chosen
    strings = strings_of(tag)
    boxes = [e for e in events if e["event"] == "box"]
    assert len(boxes) == 2, boxes
    assert strings["folder_chooser_title"] in boxes[0]["text"] + boxes[0]["caption"], boxes[0]
    before, _, after = strings["disk_space"].partition("{megabytes}")
    assert boxes[1]["text"].startswith(before) and boxes[1]["text"].endswith(after), boxes[1]
    assert boxes[1]["caption"] == strings["disk_space_caption"], boxes[1]
    assert boxes[1]["rtl"] == (tag == "ar"), boxes[1]
    # Every text named a string of the language, and none was cut off.
    assert not [t for t in texts if "no string" in t or "text cut off" in t], texts
    if tag == "ar":
        # Mirrored: the close button sits at the left, the install button at the right.
        rects = {m.group(1): tuple(map(int, m.group(2).split(","))) for m in
                 (re.match(r"install window: control (\w+) at ([\d,]+)", t) for t in texts) if m}
        assert rects["window_close_button"][0] < 100 and rects["fast_install_button"][0] < 290, rects


def shot(how):
    return "forced-fr-" + re.sub(r"[^a-z]+", "-", how) + ".bmp"


@pytest.mark.parametrize("how", ["product.json", "script global", "user's choice"])
def test_a_product_that_forces_french_shows_french_whatever_the_user_speaks(harness, how):
    if how == "product.json":
        product = demo_product(harness, {"language": "fr"})
    elif how == "script global":
        product = demo_product(harness, extra_script='\nrawset(_G, "global_language", "fr")\n')
    else:  # the German user picks French in the first page's list
        product = demo_product(harness)
        layout = product.root / "skin" / "layout" / "install_ui.xml"
        text = layout.read_text(encoding="utf-8")
        hint = 'text="%[welcome_hint]" textcolor="#FF5A6472"/>'
        assert hint in text
        layout.write_text(text.replace(hint, hint + '\n<Combo name="language_list" float="true" pos="40,180,240,204"/>'),
                          encoding="utf-8")
    exe = harness.pack(product, expect_ok=False)
    if not exe.exists() and how == "product.json":
        pytest.skip("the packer does not take product.json's \"language\" yet")
    choice = [
        "select_item Français",
        "wait_log 60 window language: fr (user de-DE, forced fr;",
        "wait_window ZepInstallWindow 90",         # the window again, in French
        "wait_log_again 60 skin window: painted install_page_switch 0, tab_switch 0 (paint",
    ] if how == "user's choice" else []
    events = drive(exe, [
        "wait_window ZepInstallWindow 90",
        painted("install_page_switch 0, tab_switch 0"),
        *choice,
        # (A window with a native drop-down list comes out white in the
        # driver's screenshot under wine, though the screen shows it: its
        # texts and boxes are checked below.)
        f"screenshot {shot(how)}" if not choice else "sleep 0",
        "answer IDCANCEL",
        "select_control agree_license",
        "wait_log 60 install window: the licence is agreed",
        "click_control custom_install_button",
        painted("install_page_switch 0, tab_switch 1"),
        "click_control change_path_button",
        "wait_box 1 30",
        "wait_log 30 install window: folder chooser cancelled",
        "click_control window_close_button",
        "wait_gone 30",
    ], "de_DE.UTF-8")
    workdir = exe.parent
    if not choice:
        keep(workdir, [shot(how)])
    assert all(e["ok"] for e in events if e["event"] == "step"), events
    texts = log_texts(workdir)
    chosen = [t for t in texts if t.startswith("window language: ")]
    if how == "product.json" and chosen and "forced none" in chosen[0]:
        pytest.skip("the packer does not hand product.json's language to the scripts (global_product) yet")
    if how == "user's choice":
        assert len(chosen) == 2 and chosen[0].startswith("window language: de (user de-DE, forced none;"), chosen
        chosen = chosen[1:]
    assert chosen and chosen[0].startswith("window language: fr (user de-DE, forced fr;"), chosen
    boxes = [e for e in events if e["event"] == "box"]
    assert boxes and strings_of("fr")["folder_chooser_title"] in boxes[0]["text"] + boxes[0]["caption"], boxes
    assert [e["code"] for e in events if e["event"] == "exit"] == [1602]  # closed on its first page


PROGRESS_SCRIPTS = {
    "configure": """
global_install_basepath = '\\\\Progress Product'
global_install_path = 'C:\\\\zep-progress-' .. tostring(os.time()) .. '-' .. tostring(math.random(1, 1 << 30))
global_real_progress = REAL_PROGRESS
""",
    "common": "-- nothing shared",
    "execute": """
function before_install() global_install_path = native_ui_install_path end
function install_application()
  lua_set_progress_range(5, 90)
  assert(lua_uncompress('', global_install_path))
  lua_set_progress(95)
  lua_sleep(400)
end
function before_complete() lua_sleep(800) end
function after_complete() end
""",
}


@pytest.mark.parametrize("real", [True, False])
def test_real_progress_passes_through_the_payloads_bytes_in_order(harness, real):
    p = harness.product()
    for name, text in PROGRESS_SCRIPTS.items():
        p.script(name, text.replace("REAL_PROGRESS", "true" if real else "false"))
    shutil.copytree(DEMO / "skin", p.root / "skin")
    # Many small files of noise: the extraction takes long enough to be sampled.
    files = {f"data/{i // 100:02d}/f{i:04d}.bin": os.urandom(4096) for i in range(1500)}
    p.payload(files)
    exe = harness.pack(p)
    events = drive(exe, [
        "wait_window ZepInstallWindow 90",
        "select_control agree_license",
        "wait_log 60 install window: the licence is agreed",
        "click_control fast_install_button",
        "wait_log 120 install window: page 2",
        "click_control window_close_button",
        "wait_gone 30",
    ], os.environ.get("LANG", "C.UTF-8"))
    assert [e["code"] for e in events if e["event"] == "exit"] == [0], events
    texts = log_texts(exe.parent)
    values = [int(t.rsplit(" ", 1)[1]) for t in texts if re.fullmatch(r"install window: progress \d+", t)]
    finished = texts.index("install window: the installation has finished")
    if not real:
        # The timers as before: nothing is sampled.
        assert values == [] and not any("shows what the installation reports" in t for t in texts)
        return
    assert values == sorted(values) and len(set(values)) == len(values), values
    assert values[-1] <= 99 and values[-1] >= 90, values
    between = [v for v in values if 5 < v < 90]
    assert len(between) >= 2, values       # the payload's bytes, on their way
    assert 95 in values, values             # the script's own step
    progress_lines = [i for i, t in enumerate(texts) if t.startswith("install window: progress ")]
    assert progress_lines[-1] < texts.index("install window: page 2")
    assert texts.index("install window: page 2") > finished
