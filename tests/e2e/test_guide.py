"""The guide's examples run as written: its minimal product (the three
scripts and the complete layout) packs and installs silently; the scripts it
quotes from examples/demo are those files, word for word."""
import json
import pathlib
import re
import shutil
import subprocess

from conftest import RUN_WINE, Product
from test_shortcut import prefix_drive
from test_uninstall import entry_key, reg_values, wine_env

ROOT = pathlib.Path(__file__).resolve().parents[2]


def guide_blocks():
    """(label, language, text) of every fenced block; the label is the `path`: line before it, if any."""
    lines = (ROOT / "docs/guide.md").read_text(encoding="utf-8").splitlines()
    blocks, i = [], 0
    while i < len(lines):
        m = re.match(r"^```(\w*)\s*$", lines[i])
        if not m:
            i += 1
            continue
        j = i - 1
        while j >= 0 and not lines[j].strip():
            j -= 1
        label = re.match(r"^`([^`]+)`.*:\s*$", lines[j]) if j >= 0 else None
        end = lines.index("```", i + 1)
        blocks.append((label.group(1) if label else None, m.group(1), "\n".join(lines[i + 1:end]) + "\n"))
        i = end + 1
    return blocks


def test_the_quoted_demo_scripts_are_the_demos_files():
    quoted = [(label, text) for label, _, text in guide_blocks() if label and label.startswith("examples/demo/")]
    assert len(quoted) >= 3
    for label, text in quoted:
        assert (ROOT / label).read_text(encoding="utf-8") == text, label


def test_the_minimal_product_installs_as_written(harness, tmp_path):
    blocks = guide_blocks()
    scripts = {label: text for label, lang, text in blocks if lang == "lua" and label and label.startswith("scripts/")}
    assert sorted(scripts) == ["scripts/common.lua", "scripts/configure.lua", "scripts/execute.lua"]
    layout = next(text for _, lang, text in blocks if lang == "xml" and "<Window" in text)
    identity = next(text for label, lang, text in blocks if label == "product.json")
    p = Product(tmp_path / "acme")
    (p.root / "product.json").write_text(identity, encoding="utf-8")
    for label, text in scripts.items():
        (p.root / label).write_text(text, encoding="utf-8")
    p.skin({"layout/install_ui.xml": layout}).payload({"acme-notes.exe": b"MZ" + b"\0" * 64})
    shutil.copytree(ROOT / "examples/demo/uninstall", p.root / "uninstall")
    name = json.loads(identity)["name"]
    entry = json.loads(identity)["id"]
    folder = "C:\\Program Files (x86)\\" + name
    try:
        run = harness.run(harness.pack(p), "/S")
        assert run.code == 0 and not run.boxes, run.stdout
        values = reg_values(entry_key(entry))
        assert values and values["InstallLocation"] == ("REG_SZ", folder), values
        assert values["QuietUninstallString"] == ("REG_SZ", f'"{folder}\\uninstall.exe" /S')
    finally:
        subprocess.run([RUN_WINE, "reg", "delete", entry_key(entry), "/f"], env=wine_env(), capture_output=True,
                       stdin=subprocess.DEVNULL, timeout=120)
        drive = prefix_drive()
        shutil.rmtree(drive / "Program Files (x86)" / name, ignore_errors=True)
        shutil.rmtree(drive / "ProgramData/Microsoft/Windows/Start Menu/Programs" / name, ignore_errors=True)
