"""The driver's tools for authors: ./zep wine lets what a program started
finish before it ends the wine session (an uninstaller's copy of itself, a
program the installer launched), with a time limit that names what still
runs; ./zep try installs a product and removes it through its Apps & Features
entry. Both leave a wine session they did not start (this test run's) alone."""
import json
import os
import pathlib
import re
import subprocess
import uuid

from conftest import PACK, TESTDRV, Product, logging_config
from test_uninstall import entry_key, reg_values, windows_path

ROOT = pathlib.Path(__file__).resolve().parents[2]


def driver(*args, cwd, timeout=600, **extra):
    env = dict(os.environ, **extra)
    if os.environ.get("WINEPREFIX"):
        env["ZEP_WINE_PREFIX"] = os.environ["WINEPREFIX"]
    # The trees the packer under test was built in.
    env["ZEP_BUILD_DIR"] = str(pathlib.Path(PACK).resolve().parents[3])
    # Output through files: a program left running holds a pipe open past the driver's end.
    out, err = cwd / f"driver-{uuid.uuid4().hex[:6]}.out", cwd / f"driver-{uuid.uuid4().hex[:6]}.err"
    with open(out, "wb") as o, open(err, "wb") as e:
        proc = subprocess.run([str(ROOT / "zep"), *args], cwd=cwd, env=env, stdout=o, stderr=e,
                              stdin=subprocess.DEVNULL, timeout=timeout)
    return subprocess.CompletedProcess(proc.args, proc.returncode, out.read_text(errors="replace"),
                                       err.read_text(errors="replace"))


def new_product(tmp_path, prefix):
    name = prefix + uuid.uuid4().hex[:8]
    folder = tmp_path / name
    init = subprocess.run([PACK, "--init", str(folder)], capture_output=True, text=True)
    assert init.returncode == 0, init.stderr
    return name, folder


def test_zep_wine_waits_for_the_launched_program_and_the_uninstallers_copy(harness, tmp_path):
    name, folder = new_product(tmp_path, "Wait")
    # The completion page's run button starts a program that takes two
    # seconds, then leaves a mark; the installer has ended by then.
    mark = tmp_path / "launched.txt"
    (folder / "payload" / "slow.cmd").write_bytes(
        f"@ping -n 3 127.0.0.1 >nul\r\n@echo done>{windows_path(mark)}\r\n".encode())
    with open(folder / "scripts" / "execute.lua", "a", encoding="utf-8") as f:
        f.write('\nglobal_main_app_name = "slow.cmd"\n')
    exe = harness.pack(Product(folder))
    (exe.parent / "setup.json").write_text(json.dumps(logging_config()), encoding="utf-8")
    (exe.parent / "steps.txt").write_text("\n".join([
        "wait_window ZepInstallWindow 120", "select_control agree_license",
        "wait_log 60 install window: the licence is agreed", "click_control fast_install_button",
        "wait_log 120 install window: page 2", "click_control run_install_application", "wait_gone 60", ""]))
    # ./zep wine starts the test driver, which starts setup.exe and clicks through its window.
    installed = driver("wine", TESTDRV, "run", "--timeout", "200", "--steps", "steps.txt", "setup.exe", cwd=exe.parent)
    assert installed.returncode == 0 and '"event":"exit","code":0' in installed.stdout, installed.stdout + installed.stderr
    assert '"ok":false' not in installed.stdout, installed.stdout
    assert "waiting for what the program started" in installed.stderr and "slow.cmd" in installed.stderr, \
        installed.stderr
    assert mark.exists(), installed.stderr
    values = reg_values(entry_key(name))
    assert values, installed.stderr

    # The uninstaller hands its work to a copy of itself, which ends last
    # (it removes the uninstaller once that has ended).
    location = values["InstallLocation"][1]
    removed = driver("wine", location + "\\uninstall.exe", "/S", cwd=tmp_path)
    assert removed.returncode == 0, removed.stderr
    assert reg_values(entry_key(name)) is None, removed.stderr + removed.stdout
    assert not (pathlib.Path(os.environ["WINEPREFIX"]) / "drive_c" / location[3:].replace("\\", "/")).exists()

    # A program that does not end: the time limit, naming it.
    stuck = driver("wine", "cmd", "/c", "start", "ping", "-n", "90", "127.0.0.1", cwd=tmp_path, ZEP_WINE_WAIT="2")
    left = re.findall(r"^\[wine\]\s+(\d+) (.*ping\.exe -n 90 127\.0\.0\.1)$", stuck.stderr, re.M)
    for pid, _ in left:
        try:
            os.kill(int(pid), 9)
        except ProcessLookupError:
            pass
    assert stuck.returncode == 124 and left, stuck.stderr
    assert "still running after 2 s" in stuck.stderr, stuck.stderr


def test_zep_try_installs_and_removes_a_product_as_apps_and_features_does(tmp_path):
    name, folder = new_product(tmp_path, "Try")
    # A guard name of its own, as every product the tests pack (tests run in parallel).
    with open(folder / "scripts" / "execute.lua", "a", encoding="utf-8") as f:
        f.write(f'\nrawset(_G, "global_install_guid", "zep-e2e-{uuid.uuid4()}")\n')
    tried = driver("try", "--quiet", str(folder), cwd=tmp_path)
    assert tried.returncode == 0, tried.stderr
    for text in ("installing: setup.exe /S", f"DisplayName: {name}",
                 f'Apps & Features runs: "C:\\Program Files (x86)\\{name}\\uninstall.exe" /S',
                 "uninstalled: the entry and the install folder are gone"):
        assert text in tried.stderr, text + "\n" + tried.stderr
    assert reg_values(entry_key(name)) is None


def test_the_demo_passes_the_script_checks_quietly():
    check = subprocess.run([PACK, "--check", str(ROOT / "examples" / "demo")], capture_output=True, text=True)
    assert check.returncode == 0 and "warning" not in check.stderr, check.stderr
