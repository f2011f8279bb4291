"""A failed installation ends as a failure: on the window's failure page (or a
box when the skin has none), with exit code 1603, and nothing registered
after the failure; the --init template into a folder it cannot write does
the same."""
import json
import pathlib
import shutil
import uuid

from conftest import Product, logging_config
from test_shortcut import prefix_drive
from test_uninstall import reg_values

ROOT = pathlib.Path(__file__).resolve().parents[2]

STEPS = """wait_window ZepInstallWindow 120
wait_log 60 skin window: painted install_page_switch 0
select_control agree_license
wait_log 60 install window: the licence is agreed
click_control fast_install_button
wait_log 120 install window: the installation failed
sleep 500
screenshot failure.bmp
click_control window_close_button
wait_gone 60
"""


def entry(identity):
    return reg_values("HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + identity)


def failing_demo(tmp_path, skin_without_failure_page=False):
    """The demo, packed under an id of its own, whose payload cannot be written (its folder is a file)."""
    tag = uuid.uuid4().hex[:8]
    product = tmp_path / "demo"
    for part in ("scripts", "skin", "payload", "uninstall"):
        shutil.copytree(ROOT / "examples/demo" / part, product / part)
    identity = json.loads((ROOT / "examples/demo/product.json").read_text(encoding="utf-8"))
    identity.update(id="ZepFail" + tag, name="Zep Fail " + tag)
    (product / "product.json").write_text(json.dumps(identity), encoding="utf-8")
    blocker = "C:\\zep-fail-" + tag
    (product / "scripts/configure.lua").write_text(
        (product / "scripts/configure.lua").read_text(encoding="utf-8")
        + f'\nglobal_install_path = [[{blocker}\\Zep]]\n', encoding="utf-8")
    if skin_without_failure_page:
        layout = product / "skin/layout/install_ui.xml"
        text = layout.read_text(encoding="utf-8")
        start = text.index('<Text name="install_failure_text"')
        layout.write_text(text[:text.rindex("<Container>", 0, start)] + text[text.index("</Container>", start) + 12:],
                          encoding="utf-8")
    return Product(product), identity, blocker


def test_a_failed_installation_ends_on_the_failure_page_and_registers_nothing(harness, tmp_path):
    product, identity, blocker = failing_demo(tmp_path)
    exe = harness.pack(product)
    block = prefix_drive() / blocker[3:]
    block.write_text("a file where the folder would go")
    try:
        run = harness.run(exe, steps=STEPS, config=logging_config())
        assert run.code == 1603, run.stdout
        texts = run.texts()
        assert "install window: page 3" in texts and "install window: page 2" not in texts
        assert any(t.startswith("zep: The files could not be installed into ") for t in texts), texts
        assert entry(identity["id"]) is None
    finally:
        block.unlink()


def test_without_a_failure_page_a_box_says_it_and_a_silent_run_only_logs(harness, tmp_path):
    product, identity, blocker = failing_demo(tmp_path, skin_without_failure_page=True)
    exe = harness.pack(product)
    block = prefix_drive() / blocker[3:]
    block.write_text("a file where the folder would go")
    try:
        steps = STEPS.replace("screenshot failure.bmp\nclick_control window_close_button\n", "")
        run = harness.run(exe, steps=steps, config=logging_config())
        assert run.code == 1603, run.stdout
        assert len(run.boxes) == 1 and "could not be installed" in run.boxes[0]["text"], run.boxes
        silent = harness.run(exe, "/S", config=logging_config())
        assert silent.code == 1603 and not silent.boxes, silent.stdout
        assert entry(identity["id"]) is None
    finally:
        block.unlink()
