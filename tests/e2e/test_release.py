"""The release bundles of ./zep dist: the Debian package unpacked into a
folder and the Windows zip's zep-pack.exe (run by the 64-bit wine) each find
the stub they ship, make the same installer of the same product byte for
byte, report the same problems of a broken product with the same exit codes,
and the Windows packer's installer installs and uninstalls."""
import os
import pathlib
import shutil
import subprocess
import uuid
import zipfile

import pytest

from conftest import RUN_WINE, Product
from test_uninstall import entry_key, quiet_uninstall, reg_values

ROOT = pathlib.Path(__file__).resolve().parents[2]
DIST = pathlib.Path(os.environ.get("ZEP_DIST_DIR", str(ROOT / "build" / "dist")))
VERSION = (ROOT / "VERSION").read_text(encoding="utf-8").split()[0]
EPOCH = "1700000000"


def packer_env(**extra):
    env = {k: v for k, v in os.environ.items() if k not in ("ZEP_STUB", "SOURCE_DATE_EPOCH")}
    env.update(ZEP_WINE_64="1", ZEP_WINE_TIMEOUT="600", **extra)
    return env


@pytest.fixture(scope="module")
def bundles(tmp_path_factory):
    """A folder with the Debian package unpacked in deb/ and the zip in win/."""
    debs = sorted(DIST.glob(f"zep_{VERSION}_*.deb"))
    win_zip = DIST / f"zep-{VERSION}-win64.zip"
    assert debs and win_zip.exists(), f"no release bundles in {DIST} (./zep dist makes them)"
    base = tmp_path_factory.mktemp("release")
    subprocess.run(["dpkg-deb", "-x", str(debs[0]), str(base / "deb")], check=True)
    with zipfile.ZipFile(win_zip) as z:
        z.extractall(base / "win")
    for f in (base / "deb/usr/share/zep/zep-stub.exe", base / f"win/zep-{VERSION}/zep-stub.exe",
              base / "deb/usr/share/zep/lua/zep.lua", base / f"win/zep-{VERSION}/lua/zep.lua"):
        assert f.is_file(), f
    return base


@pytest.fixture(scope="module")
def packers(bundles):
    """(run_linux, run_windows): each runs its packer in a folder with the
    given arguments and returns the finished process (output as text)."""
    linux = bundles / "deb" / "usr" / "bin" / "zep-pack"
    windows = bundles / "win" / f"zep-{VERSION}" / "zep-pack.exe"

    def run_linux(cwd, *args, **env):
        return subprocess.run([str(linux), *args], cwd=cwd, env=packer_env(**env), capture_output=True, text=True,
                              stdin=subprocess.DEVNULL, timeout=900)

    def run_windows(cwd, *args, **env):
        return subprocess.run([RUN_WINE, str(windows), *args], cwd=cwd, env=packer_env(**env), capture_output=True,
                              text=True, stdin=subprocess.DEVNULL, timeout=900)

    return run_linux, run_windows


def demo_product(folder: pathlib.Path) -> pathlib.Path:
    """examples/demo with what a product folder holds beyond it: a file no
    one may write, a name outside ASCII, CRLF lines, a nested empty folder."""
    product = folder / "demo"
    shutil.copytree(ROOT / "examples" / "demo", product, ignore=shutil.ignore_patterns("app", "CMakeLists.txt"))
    payload = product / "payload"
    (payload / "Überblick – ünïcode.txt").write_text("Grüße\n", encoding="utf-8")
    (payload / "crlf.txt").write_bytes(b"one\r\ntwo\r\n")
    (payload / "empty" / "inner").mkdir(parents=True)
    locked = payload / "docs" / "locked.txt"
    locked.write_text("read only\n", encoding="utf-8")
    locked.chmod(0o444)
    return product


def test_both_packers_and_the_stub_carry_the_release_version(bundles, packers, tmp_path):
    for run in packers:
        proc = run(tmp_path, "--version")
        assert proc.returncode == 0 and proc.stdout.strip() == f"zep-pack {VERSION}", (proc.stdout, proc.stderr)
    # The version resource's FileVersion and ProductVersion strings.
    for stub in (bundles / f"win/zep-{VERSION}/zep-stub.exe", bundles / "deb/usr/share/zep/zep-stub.exe"):
        assert stub.read_bytes().count(f"{VERSION}.0".encode("utf-16-le")) >= 2


def test_the_same_product_gives_the_same_installer_from_either_packer(packers, tmp_path):
    run_linux, run_windows = packers
    product = demo_product(tmp_path)
    # With SOURCE_DATE_EPOCH, and with the files' own times (a second apart,
    # so that the order and rounding of times are compared too).
    for n, path in enumerate(sorted(product.rglob("*"))):
        os.utime(path, (1600000000 + n + 0.75, 1600000000 + n + 0.75), follow_symlinks=False)
    for env in ({"SOURCE_DATE_EPOCH": EPOCH}, {}):
        # Another time zone on one side: zip records local times.
        linux = run_linux(tmp_path, "demo", "-o", "linux.exe", TZ="America/New_York", **env)
        assert linux.returncode == 0, linux.stderr
        windows = run_windows(tmp_path, "demo", "-o", "windows.exe", **env)
        assert windows.returncode == 0, windows.stderr
        a, b = (tmp_path / "linux.exe").read_bytes(), (tmp_path / "windows.exe").read_bytes()
        assert len(a) == len(b) and a == b, f"installers differ ({env}): {len(a)} and {len(b)} bytes"


def test_a_packer_copied_alone_says_where_it_looked_for_its_stub(bundles, tmp_path):
    """The bundles' packers know no path of the build tree: unpacked, they use
    the stub they ship (the tests above); copied alone, they stop and name
    the two places a release keeps it."""
    linux = bundles / "deb/usr/bin/zep-pack"
    windows = bundles / f"win/zep-{VERSION}/zep-pack.exe"
    build = DIST.resolve().parent
    for packer in (linux, windows):
        assert str(build).encode() not in packer.read_bytes(), f"{packer} holds a path of {build}"
    product = demo_product(tmp_path)
    alone = tmp_path / "alone" / "bin"
    alone.mkdir(parents=True)
    shutil.copy(linux, alone / "zep-pack")
    shutil.copy(windows, alone / "zep-pack.exe")
    runs = [[str(alone / "zep-pack")], [RUN_WINE, str(alone / "zep-pack.exe")]]
    for command in runs:
        proc = subprocess.run([*command, str(product), "-o", "setup.exe"], cwd=tmp_path, env=packer_env(),
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=900)
        err = proc.stderr.replace("\\", "/")
        assert proc.returncode == 2 and "no stub: give --stub STUB.exe or set ZEP_STUB" in err, err
        assert "alone/bin/zep-stub.exe" in err and "alone/share/zep/zep-stub.exe" in err, err
        assert not (tmp_path / "setup.exe").exists()


def test_a_broken_product_is_reported_alike(packers, tmp_path):
    run_linux, run_windows = packers
    product = Product(tmp_path / "broken")
    product.script("configure", "function install_init() return true end\n")
    product.script("common", "local x = = 1\n")  # does not compile
    product.skin({"images/logo.png": "not a layout"})
    product.payload({"ok.txt": "fine"})
    results = []
    for run in packers:
        for args in (("--check", "broken"), ("broken", "-o", "out.exe")):
            proc = run(tmp_path, *args)
            results.append((proc.returncode, proc.stdout, proc.stderr.replace("\\", "/")))
    linux_check, linux_pack, windows_check, windows_pack = results
    assert linux_check[0] == 2 and "execute.lua" in linux_check[2] and "common.lua" in linux_check[2], linux_check
    assert linux_check == windows_check
    assert linux_pack == windows_pack
    assert not (tmp_path / "out.exe").exists()


def test_the_windows_packers_own_product_installs_and_uninstalls(packers, harness, tmp_path):
    _, run_windows = packers
    name = "Rel" + uuid.uuid4().hex[:8]
    init = run_windows(tmp_path, "--init", name)
    assert init.returncode == 0, init.stderr
    # A guard name of its own, as every product the tests pack (tests run in parallel).
    with open(tmp_path / name / "scripts" / "execute.lua", "a", encoding="utf-8") as f:
        f.write(f'\nrawset(_G, "global_install_guid", "zep-e2e-{uuid.uuid4()}")\n')
    packed = run_windows(tmp_path, name, "-o", "setup.exe")
    assert packed.returncode == 0, packed.stderr
    run = harness.run(tmp_path / "setup.exe", "/S")
    assert run.code == 0 and not run.boxes, run.stdout
    values = reg_values(entry_key(name))
    assert values and values["DisplayName"] == ("REG_SZ", name), values
    gone = quiet_uninstall(harness, values)
    assert gone.exits == [0, 0], gone.stdout
    assert reg_values(entry_key(name)) is None


def test_the_windows_packer_runs_a_sign_command_with_cmd(packers, tmp_path):
    _, run_windows = packers
    product = demo_product(tmp_path)
    failing = run_windows(tmp_path, product.name, "-o", "signed.exe",
                          "--sign-command", "echo signer says no {in} {out} & echo on stderr 1>&2 & exit /b 3")
    assert failing.returncode == 2, failing.stderr
    assert "sign command: signer says no" in failing.stderr and "on stderr" in failing.stderr, failing.stderr
    assert "(exit status 3)" in failing.stderr and not (tmp_path / "signed.exe").exists()
    # A signer that only copies: it ran, and its output is refused for want of a signature.
    copying = run_windows(tmp_path, product.name, "-o", "signed.exe", "--sign-command", "copy {in} {out}")
    assert copying.returncode == 2 and "carries no signature" in copying.stderr, copying.stderr
