"""tools/preview.sh draws what the window draws: a skin of PNG, JPEG and BMP
images with a licence view (ui_fixtures/preview_product) is previewed while
the machine is busy, then the real window is driven through the same pages
(saving its own pixels after each page it paints, as the screen may show
windows of the tests beside it; the driver's screenshots are kept too), and each preview page is compared with the screenshot of
the real window."""
import json
import os
import pathlib
import shutil
import struct
import subprocess
import sys
import uuid
import zlib

from conftest import PACK, RUN_WINE, STUB, TESTDRV, logging_config

ROOT = pathlib.Path(__file__).resolve().parents[2]
FIXTURE = pathlib.Path(__file__).parent / "ui_fixtures" / "preview_product"
# The progress controls (client pixels): the preview shows 40 %, the real
# window what it has reached.
PROGRESS = [(160, 180, 560, 192), (160, 200, 560, 224)]


def read_png(path):
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color in (2, 6), (depth, color)
            channels = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = previous[i]
            c = previous[i - channels] if i >= channels else 0
            if kind == 1: line[i] = (line[i] + a) & 0xFF
            elif kind == 2: line[i] = (line[i] + b) & 0xFF
            elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append([tuple(line[x * channels:x * channels + 3]) for x in range(width)])
        previous = line
    return rows


def read_bmp(path):
    data = path.read_bytes()
    offset, = struct.unpack("<I", data[10:14])
    width, height, _, bits = struct.unpack("<iiHH", data[18:30])
    assert bits == 32, bits
    rows = []
    for y in range(abs(height)):
        start = offset + y * width * 4
        rows.append([(data[start + x * 4 + 2], data[start + x * 4 + 1], data[start + x * 4]) for x in range(width)])
    return rows[::-1] if height > 0 else rows


def differing(a, b, skip=()):
    assert len(a) == len(b) and len(a[0]) == len(b[0]), (len(a), len(a[0]), len(b), len(b[0]))
    count = 0
    for y, (ra, rb) in enumerate(zip(a, b)):
        for x, (pa, pb) in enumerate(zip(ra, rb)):
            if any(l <= x < r and t <= y < btm for l, t, r, btm in skip):
                continue
            count += max(abs(pa[i] - pb[i]) for i in range(3)) > 24
    return count


def test_the_preview_of_a_busy_machine_is_the_real_window_page_for_page(tmp_path):
    product = tmp_path / "Acme Notes"
    shutil.copytree(FIXTURE, product)
    out = tmp_path / "preview"
    env = dict(os.environ, ZEP_PACK=PACK, ZEP_STUB=STUB, ZEP_TESTDRV=TESTDRV, ZEP_RUN_WINE=RUN_WINE)
    # A busy machine: two busy loops per core of a 2-core machine.
    busy = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(4)]
    try:
        preview = subprocess.run(["bash", str(ROOT / "tools" / "preview.sh"), str(product), str(out)], env=env,
                                 capture_output=True, text=True, timeout=400)
    finally:
        for p in busy:
            p.kill()
            p.wait()
    assert preview.returncode == 0, preview.stderr
    pages = sorted(p.name for p in (out / "install").glob("*.png"))
    assert pages == ["page0-view0.png", "page0-view1.png", "page0-view2.png", "page1.png", "page2.png"], pages
    log = (out / "install" / "preview.log").read_text(encoding="utf-8", errors="replace")
    assert "install folder C:\\Program Files (x86)\\Acme Notes" in log
    # Each picture is taken after the paint of its page, which the window logs.
    last_paint = None
    saved = 0
    for line in log.splitlines():
        if "skin window: painted " in line:
            last_paint = line.split("skin window: painted ", 1)[1].split(" (paint")[0]
        elif "install window: preview saved " in line:
            shown = line.rsplit("(", 1)[1].rstrip(")")
            assert last_paint == shown, (line, last_paint)
            last_paint = None
            saved += 1
    assert saved == 5, log

    # The real window through the same pages.
    run = tmp_path / "run"
    run.mkdir()
    real_product = tmp_path / "real"
    shutil.copytree(FIXTURE, real_product)
    with open(real_product / "scripts" / "configure.lua", "a", encoding="utf-8") as f:
        f.write(f'\nglobal_install_guid = "zep-e2e-preview-{uuid.uuid4().hex}"\n'
                # The window's own pixels after each page it paints: the
                # screen's may show the windows of tests running beside this one.
                'global_page_pictures_folder = "pictures"\n')
    (run / "pictures").mkdir()
    exe = run / "setup.exe"
    packed = subprocess.run([PACK, str(real_product), "-o", str(exe), "--stub", STUB], capture_output=True, text=True)
    assert packed.returncode == 0, packed.stderr
    (run / "setup.json").write_text(json.dumps(logging_config()), encoding="utf-8")

    def painted(pages, n):
        return f"wait_log 60 skin window: painted {pages} (paint {n})"

    steps = [
        "wait_window ZepInstallWindow 90",
        painted("install_page_switch 0, tab_switch 0", 1), "screenshot real-page0-view0.bmp",
        "click_control licence_button",
        painted("install_page_switch 0, tab_switch 2", 2), "screenshot real-page0-view2.bmp",
        "click_control licence_back_button",
        painted("install_page_switch 0, tab_switch 0", 3),
        "select_control agree_license",
        "wait_log 60 install window: the licence is agreed",
        "click_control custom_install_button",
        painted("install_page_switch 0, tab_switch 1", 4), "screenshot real-page0-view1.bmp",
        "click_control install_now_button",
        painted("install_page_switch 1", 5), "screenshot real-page1.bmp",
        "touch go.txt",
        painted("install_page_switch 2", 6), "screenshot real-page2.bmp",
        "click_control window_close_button",
        "wait_gone 30",
    ]
    (run / "steps.txt").write_text("\n".join(steps) + "\n", encoding="utf-8")
    driven = subprocess.run([RUN_WINE, TESTDRV, "run", "--timeout", "180", "--steps", "steps.txt", exe.name],
                            cwd=run, capture_output=True, text=True, timeout=260,
                            env=dict(os.environ, ZEP_WINE_TIMEOUT="220", ZEP_WINE_64="1"))
    events = [json.loads(l) for l in driven.stdout.splitlines() if l.startswith("{")]
    assert all(e["ok"] for e in events if e["event"] == "step"), events
    artifacts = pathlib.Path(os.environ.get("ZEP_UI_ARTIFACTS", run))
    artifacts.mkdir(parents=True, exist_ok=True)
    # The paints of the real run, in the order of the steps.
    painted_as = {"page0-view0.png": 1, "page0-view2.png": 2, "page0-view1.png": 4, "page1.png": 5, "page2.png": 6}
    for name in pages:
        preview_pixels = read_png(out / "install" / name)
        real_pixels = read_png(run / "pictures" / f"paint{painted_as[name]}.png")
        if artifacts != run:
            shutil.copy(out / "install" / name, artifacts / f"preview-{name}")
            shutil.copy(run / "pictures" / f"paint{painted_as[name]}.png", artifacts / f"real-{name}")
            shutil.copy(run / f"real-{name[:-4]}.bmp", artifacts)
        skip = PROGRESS if name == "page1.png" else ()
        changed = differing(preview_pixels, real_pixels, skip)
        assert changed <= 580 * 380 // 200, f"{name}: {changed} pixels differ from the real window"
