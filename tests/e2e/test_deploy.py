"""setup.exe driven as deployment tools drive it: no one watches the screen, the
switches come verbatim on the command line, and the exit code is all they read
back. A box nobody can see is a hang, so every run has a short time limit and
must end by itself. The winget manifests zep-pack writes are checked against
the published schemas, and a winget-like agent runs setup.exe from them and
reads its exit codes through their ExpectedReturnCodes."""
import hashlib
import json
import os
import pathlib
import shutil
import subprocess
import time
import uuid

import jsonschema
import pytest
import yaml

from conftest import PACK, RUN_WINE, STUB, TESTDRV, Product, Run, logging_config
from test_shortcut import prefix_drive
from test_uninstall import entry_key, reg_values, windows_path

ROOT = pathlib.Path(__file__).resolve().parents[2]
DEMO_APP = pathlib.Path(TESTDRV).parent / "zep-demo-app.exe" if TESTDRV else None
URL = "https://downloads.example.com/zep-demo/1.0.0/setup.exe"
# A run that is not over by then waits for something nobody will do.
DEPLOY_TIMEOUT = 150


def schema_folder() -> pathlib.Path:
    """The winget schemas 1.10.0 (ZEP_WINGET_SCHEMAS, else shared/winget-schemas/1.10.0
    beside the clone or one of its parents)."""
    if os.environ.get("ZEP_WINGET_SCHEMAS"):
        return pathlib.Path(os.environ["ZEP_WINGET_SCHEMAS"])
    for folder in ROOT.parents:
        candidate = folder / "shared" / "winget-schemas" / "1.10.0"
        if candidate.is_dir():
            return candidate
    pytest.skip("the winget schemas 1.10.0 are not found beside the clone (set ZEP_WINGET_SCHEMAS)")


def unique():
    return uuid.uuid4().hex[:8]


def demo_product(folder: pathlib.Path, payload=None, **identity) -> pathlib.Path:
    """A copy of examples/demo (its program in the payload) under an identity of
    its own, so that runs of it meet no other test's entry, folder or guard."""
    product = folder / "demo"
    for part in ("scripts", "skin", "payload", "uninstall"):
        shutil.copytree(ROOT / "examples/demo" / part, product / part)
    shutil.copy(DEMO_APP, product / "payload/zep-demo.exe")
    for rel, data in (payload or {}).items():
        (product / "payload" / rel).write_bytes(data)
    info = json.loads((ROOT / "examples/demo/product.json").read_text(encoding="utf-8"))
    tag = unique()
    info.update({"id": f"ZepDeploy{tag}", "name": f"Zep Deploy {tag}"}, **identity)
    (product / "product.json").write_text(json.dumps(info, indent=2), encoding="utf-8")
    return product


def pack(product: pathlib.Path, out: pathlib.Path, *extra, expect_ok=True):
    out.parent.mkdir(parents=True, exist_ok=True)
    proc = subprocess.run([PACK, str(product), "-o", str(out), "--stub", STUB, *extra], capture_output=True,
                          text=True)
    if expect_ok:
        assert proc.returncode == 0, f"packing failed: {proc.stderr}"
    return proc


def pack_with_manifests(product: pathlib.Path, folder: pathlib.Path, *extra):
    exe, manifests = folder / "run" / "setup.exe", folder / "manifests"
    pack(product, exe, "--winget", str(manifests), "--installer-url", URL, *extra)
    return exe, manifests


def load_manifests(folder: pathlib.Path):
    """The manifests of the folder by ManifestType, each checked against its schema."""
    schemas = schema_folder()
    found = {}
    for path in sorted(folder.glob("*.yaml")):
        doc = yaml.safe_load(path.read_text(encoding="utf-8"))
        kind = doc["ManifestType"]
        schema = json.loads((schemas / f"manifest.{kind}.1.10.0.json").read_text(encoding="utf-8"))
        errors = [f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
                  for e in jsonschema.Draft7Validator(schema).iter_errors(doc)]
        assert not errors, f"{path.name} breaks the {kind} schema: {errors}"
        found[kind] = (path.name, doc)
    assert sorted(found) == ["defaultLocale", "installer", "version"], sorted(found)
    return {kind: doc for kind, (_, doc) in found.items()}, {kind: name for kind, (name, _) in found.items()}


class Deployment:
    """One run of a program as a deployment tool starts it: its exact command
    line (the arguments verbatim after the quoted program), on a desktop of the
    test's own (so the product's single-instance guard meets only the test's own
    runs), watched by the driver for boxes and for its whole exit code."""

    def __init__(self, program, arguments, workdir: pathlib.Path, desktop, timeout=DEPLOY_TIMEOUT, steps=None,
                 follow=False, log=True):
        self.workdir, self.timeout = workdir, timeout
        stem = f"deploy-{unique()}"
        if log and "\\" not in str(program):
            (workdir / f"{pathlib.Path(program).stem}.json").write_text(json.dumps(logging_config()),
                                                                         encoding="utf-8")
        (workdir / f"{stem}.args").write_text(arguments, encoding="utf-8")
        cmd = [RUN_WINE, TESTDRV, "run", "--timeout", str(timeout), "--answer", "IDOK", "--desktop", desktop,
               "--args-file", f"{stem}.args"]
        if steps is not None:
            (workdir / f"{stem}.steps").write_text("\n".join(steps) + "\n", encoding="utf-8")
            cmd += ["--steps", f"{stem}.steps"]
        if follow:
            cmd.append("--follow")
        cmd.append(str(program))
        env = dict(os.environ, ZEP_WINE_TIMEOUT=str(timeout + 30), ZEP_WINE_64="1")
        self.out_path = workdir / f"{stem}.out"
        with open(self.out_path, "wb") as out, open(workdir / f"{stem}.err", "wb") as err:
            self.proc = subprocess.Popen(cmd, cwd=workdir, stdout=out, stderr=err, stdin=subprocess.DEVNULL, env=env)

    def finish(self) -> Run:
        self.proc.wait(timeout=self.timeout + 60)
        stdout = self.out_path.read_text(encoding="utf-8", errors="replace")
        events = [json.loads(line) for line in stdout.splitlines() if line.strip().startswith("{")]
        boxes = [e for e in events if e["event"] == "box"]
        assert not [e for e in events if e["event"] == "timeout"], \
            f"the run did not end by itself in {self.timeout} s (boxes: {boxes}): {stdout}"
        codes = [e["code"] for e in events if e["event"] == "exit"]
        assert codes, f"no exit reported: {stdout}"
        run = Run(codes[0], boxes, events, self.workdir, stdout)
        run.exits = codes
        return run


def deploy(exe: pathlib.Path, arguments, desktop, **kwargs) -> Run:
    return Deployment(exe.name, arguments, exe.parent, desktop, **kwargs).finish()


@pytest.fixture
def desktop():
    return f"zep-deploy-{unique()}"


class WingetAgent:
    """What winget does with an exe installer's manifest: the mode's switch,
    the InstallLocation and Log switches with their tokens replaced, and the
    exit code read through ExpectedReturnCodes."""

    def __init__(self, installer_manifest):
        self.manifest = installer_manifest
        self.switches = installer_manifest["InstallerSwitches"]
        self.responses = {c["InstallerReturnCode"]: c["ReturnResponse"]
                          for c in installer_manifest.get("ExpectedReturnCodes", [])}

    def arguments(self, mode="silent", location=None, log=None):
        words = [self.switches["SilentWithProgress" if mode == "silentWithProgress" else "Silent"]]
        if location:
            words.append(self.switches["InstallLocation"].replace("<INSTALLPATH>", location))
        if log:
            words.append(self.switches["Log"].replace("<LOGPATH>", log))
        return " ".join(words)

    def outcome(self, code):
        if code == 0:
            return "success"
        return self.responses.get(code, "installerFailed")


def installed_entry(product: pathlib.Path):
    info = json.loads((product / "product.json").read_text(encoding="utf-8"))
    per_user = info.get("elevation") == "user"
    return info, entry_key(info["id"], per_user)


def unix_of(windows: str) -> pathlib.Path:
    """A C:\\ or Z:\\ path seen from Linux."""
    if windows[:2].upper() == "Z:":
        return pathlib.Path(windows[2:].replace("\\", "/"))
    return prefix_drive() / windows[3:].replace("\\", "/")


def uninstall(values, workdir, desktop):
    """The entry's QuietUninstallString, as Apps & Features or a tool runs it."""
    command = values["QuietUninstallString"][1]
    assert command.startswith('"'), command
    program, _, arguments = command[1:].partition('"')
    return Deployment(program, arguments.strip(), workdir, desktop, follow=True).finish()


def check_installed(product, folder, run):
    """The entry the library wrote names `folder`, which holds the payload; the
    quiet uninstall then removes both."""
    info, key = installed_entry(product)
    values = reg_values(key)
    assert values, f"no uninstall entry {key}: {run.stdout}"
    assert values["DisplayName"] == ("REG_SZ", info["name"])
    assert values["DisplayVersion"] == ("REG_SZ", info["version"])
    assert values["Publisher"] == ("REG_SZ", info.get("publisher", info.get("company")))
    if folder is not None:
        assert values["InstallLocation"] == ("REG_SZ", folder)
    installed = unix_of(values["InstallLocation"][1])
    assert (installed / "zep-demo.exe").is_file() and (installed / "uninstall.exe").is_file()
    return values, installed


# --- the manifests -----------------------------------------------------------

def test_the_demos_manifests_follow_the_schemas_and_describe_its_signed_setup(tmp_path):
    signer, openssl = shutil.which("osslsigncode"), shutil.which("openssl")
    assert signer and openssl, "osslsigncode and openssl are in the bootstrap's packages"
    key, cert = tmp_path / "key.pem", tmp_path / "cert.pem"
    subprocess.run([openssl, "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", str(key), "-out", str(cert),
                    "-days", "2", "-subj", "/CN=Zep Deploy Signer", "-addext", "extendedKeyUsage=codeSigning"],
                   check=True, capture_output=True)
    sign = f"{signer} sign -certs '{cert}' -key '{key}' -n 'Zep Demo' -in {{in}} -out {{out}}"
    product = demo_product(tmp_path)
    info = json.loads((product / "product.json").read_text(encoding="utf-8"))
    exe, folder = pack_with_manifests(product, tmp_path, "--sign-command", sign)
    docs, names = load_manifests(folder)

    # The digest is the final file's: the signed one.
    verified = subprocess.run([signer, "verify", "-CAfile", str(cert), "-in", str(exe)], capture_output=True, text=True)
    assert verified.returncode == 0, verified.stdout + verified.stderr
    installer = docs["installer"]
    assert installer["Installers"] == [{"Architecture": info.get("architecture", "x86"), "InstallerUrl": URL,
                                        "InstallerSha256": hashlib.sha256(exe.read_bytes()).hexdigest().upper()}]

    publisher = info.get("publisher", info.get("company"))
    identifier = "TheZepDemoMakers." + info["id"]
    assert names == {"version": f"{identifier}.yaml", "installer": f"{identifier}.installer.yaml",
                     "defaultLocale": f"{identifier}.locale.en-US.yaml"}
    for doc in docs.values():
        assert (doc["PackageIdentifier"], doc["PackageVersion"]) == (identifier, info["version"])
    assert docs["version"]["DefaultLocale"] == docs["defaultLocale"]["PackageLocale"] == "en-US"
    assert (docs["defaultLocale"]["PackageName"], docs["defaultLocale"]["Publisher"]) == (info["name"], publisher)
    # What the library writes into Apps & Features for this product.
    assert installer["AppsAndFeaturesEntries"] == [{"DisplayName": info["name"], "Publisher": publisher,
                                                    "DisplayVersion": info["version"], "ProductCode": info["id"]}]
    assert installer["ProductCode"] == info["id"]
    assert (installer["InstallerType"], installer["Scope"]) == ("exe", "machine")
    assert installer["ElevationRequirement"] == "elevatesSelf"
    assert installer["InstallModes"] == ["interactive", "silent", "silentWithProgress"]
    assert installer["InstallerSwitches"] == {"Silent": "/S", "SilentWithProgress": "/SILENT",
                                              "InstallLocation": '/DIR="<INSTALLPATH>"', "Log": '/LOG="<LOGPATH>"'}
    assert WingetAgent(installer).responses == {1: "contactSupport", 70: "contactSupport", 78: "contactSupport",
                                                1602: "cancelledByUser", 1603: "contactSupport",
                                                1618: "installInProgress", 1638: "downgrade",
                                                3010: "rebootRequiredToFinish"}

    # A per-user product, and text YAML must quote, read back as product.json gives them.
    odd = 'Zep "Deploy": C:\\Tools #1 – ünïcode'
    user = demo_product(tmp_path / "user", elevation="user", name=odd, winget_id="Zep.Deploy-User")
    _, user_folder = pack_with_manifests(user, tmp_path / "user")
    user_docs, _ = load_manifests(user_folder)
    assert (user_docs["installer"]["Scope"], user_docs["installer"]["ElevationRequirement"]) == \
        ("user", "elevationProhibited")
    assert user_docs["installer"]["PackageIdentifier"] == "Zep.Deploy-User"
    assert user_docs["installer"]["AppsAndFeaturesEntries"][0]["DisplayName"] == odd
    assert user_docs["defaultLocale"]["PackageName"] == odd


def test_manifests_are_refused_for_a_product_that_does_not_take_the_switches(tmp_path):
    product = demo_product(tmp_path)
    info = json.loads((product / "product.json").read_text(encoding="utf-8"))
    info.pop("switches", None)
    (product / "product.json").write_text(json.dumps(info), encoding="utf-8")
    out, folder = tmp_path / "run" / "setup.exe", tmp_path / "manifests"
    proc = pack(product, out, "--winget", str(folder), "--installer-url", URL, expect_ok=False)
    assert proc.returncode == 2, proc.stderr
    assert '"switches": "standard"' in proc.stderr
    assert not out.exists() and not folder.exists()


# --- runs as a deployment tool makes them -------------------------------------

def test_a_winget_like_agent_installs_where_and_logs_as_it_asks(tmp_path, desktop):
    product = demo_product(tmp_path)
    exe, folder = pack_with_manifests(product, tmp_path)
    docs, _ = load_manifests(folder)
    agent = WingetAgent(docs["installer"])
    location, log = f"C:\\winget place {unique()}\\Demo", f"C:\\logs\\winget {unique()}.log"
    arguments = agent.arguments(location=location, log=log)
    assert arguments == f'/S /DIR="{location}" /LOG="{log}"'
    run = deploy(exe, arguments, desktop, log=False)
    assert agent.outcome(run.code) == "success" and not run.boxes, run.stdout
    values, installed = check_installed(product, location, run)
    entry = docs["installer"]["AppsAndFeaturesEntries"][0]
    assert entry["ProductCode"] == installed_entry(product)[0]["id"]
    assert values["DisplayVersion"] == ("REG_SZ", entry["DisplayVersion"])
    written = unix_of(log)
    assert written.is_file() and written.stat().st_size > 0
    gone = uninstall(values, tmp_path, desktop)
    assert gone.exits == [0, 0] and not gone.boxes, gone.stdout
    assert reg_values(installed_entry(product)[1]) is None


@pytest.mark.parametrize("arguments,folder,log", [
    ("/S", None, None),
    ("/S /D=C:\\Some Place\\Demo", "C:\\Some Place\\Demo", None),
    ('/VERYSILENT /DIR="C:\\Other Place\\Demo"', "C:\\Other Place\\Demo", None),
    ('/S /LOG="C:\\logs\\demo install.log"', None, "C:\\logs\\demo install.log"),
], ids=["S", "D", "DIR", "LOG"])
def test_the_standard_switches_install_where_they_say(tmp_path, desktop, arguments, folder, log):
    if folder:
        shutil.rmtree(unix_of(folder), ignore_errors=True)
    if log:
        unix_of(log).unlink(missing_ok=True)
    product = demo_product(tmp_path)
    exe = tmp_path / "run" / "setup.exe"
    pack(product, exe)
    run = deploy(exe, arguments, desktop, log=log is None)
    assert run.code == 0 and not run.boxes, run.stdout
    values, installed = check_installed(product, folder, run)
    if log:
        text = unix_of(log).read_text(encoding="utf-8", errors="replace")
        assert "install_init" in text, text
    gone = uninstall(values, tmp_path, desktop)
    assert gone.exits == [0, 0] and not gone.boxes, gone.stdout
    assert not (installed / "zep-demo.exe").exists()


def test_silent_with_progress_shows_the_progress_page_and_closes_by_itself(tmp_path, desktop):
    product = demo_product(tmp_path)
    exe = tmp_path / "run" / "setup.exe"
    pack(product, exe)
    folder = f"C:\\zep progress {unique()}\\Demo"
    run = deploy(exe, f'/SILENT /DIR="{folder}"', desktop, steps=[
        "wait_window ZepInstallWindow 60",
        "wait_log 60 install window: page 1",
        "wait_gone 60",
    ])
    steps = [e for e in run.events if e["event"] == "step"]
    assert steps and all(s["ok"] for s in steps), run.stdout
    assert run.code == 0 and not run.boxes, run.stdout
    pages = [t for t in run.texts() if t.startswith("install window: page ")]
    assert pages and pages[0] == "install window: page 1", pages  # never the welcome page's question
    values, _ = check_installed(product, folder, run)
    gone = uninstall(values, tmp_path, desktop)
    assert gone.exits == [0, 0], gone.stdout


def test_the_window_closed_on_its_first_page_reports_a_cancel(tmp_path, desktop):
    product = demo_product(tmp_path)
    exe = tmp_path / "run" / "setup.exe"
    pack(product, exe)
    run = deploy(exe, "", desktop, steps=[
        "wait_window ZepInstallWindow 60",
        "wait_log 30 install window: page 0",
        "close",
        "wait_gone 30",
    ])
    assert run.code == 1602, run.stdout
    assert reg_values(installed_entry(product)[1]) is None


def test_a_full_disk_fails_with_1603_and_names_the_file_without_a_box(tmp_path, desktop):
    mount = tmp_path / "small-disk"
    mount.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=1m", "tmpfs", str(mount)], capture_output=True,
                             text=True)
    if mounted.returncode != 0:
        pytest.skip(f"a small disk cannot be mounted here: {mounted.stderr.strip()}")
    try:
        big = os.urandom(3 * 1024 * 1024)  # does not compress, does not fit
        product = demo_product(tmp_path, payload={"big.bin": big})
        exe, manifests = pack_with_manifests(product, tmp_path)
        agent = WingetAgent(load_manifests(manifests)[0]["installer"])
        target = windows_path(mount / "Demo")
        run = deploy(exe, agent.arguments(location=target), desktop)
        assert run.code == 1603 and not run.boxes, run.stdout
        assert agent.outcome(run.code) == "contactSupport"
        assert any("big.bin" in t for t in run.texts()), run.texts()
        assert reg_values(installed_entry(product)[1]) is None  # nothing registered after the failure
    finally:
        subprocess.run(["umount", "-l", str(mount)], capture_output=True)


# A product of the standard switches whose install_init waits (when told) up to
# two minutes for ..\go.txt.
WAITING_EXECUTE = """
function install_init()
  local f = assert(io.open('started.txt', 'w')) f:close()
  if not WAITING then return end
  for i = 1, 1200 do
    local go = io.open('..\\\\go.txt', 'r')
    if go then go:close() return end
    lua_sleep(100)
  end
end
function install_application() end
"""


def switches_product(folder: pathlib.Path, configure="", execute="function install_application() end", **info):
    p = Product(folder)
    p.script("configure", configure or "x = 1").script("common", "y = 2").script("execute", execute).skin()
    identity = {"id": f"ZepSwitches{unique()}", "name": "Zep Switches", "publisher": "Zep Tests", "version": "1.0",
                "switches": "standard"}
    identity.update(info)
    (folder / "product.json").write_text(json.dumps(identity), encoding="utf-8")
    return p


def test_a_second_silent_run_of_the_product_is_refused_with_1618_at_once(tmp_path, desktop):
    guard = f"{{zep-deploy-{unique()}}}"
    products = []
    for name, waiting in (("first", "true"), ("second", "false")):
        products.append(switches_product(tmp_path / name, f"global_install_guid = '{guard}'\nWAITING = {waiting}",
                                         WAITING_EXECUTE))
    first_exe, second_exe = tmp_path / "a" / "setup.exe", tmp_path / "b" / "setup.exe"
    pack(products[0].root, first_exe)
    pack(products[1].root, second_exe)
    first = Deployment(first_exe.name, "/S", first_exe.parent, desktop, timeout=240)
    try:
        deadline = time.monotonic() + 180
        while not (first_exe.parent / "started.txt").exists():
            assert first.proc.poll() is None, f"the first run ended early: {first.out_path.read_text()}"
            assert time.monotonic() < deadline, "the first run did not start"
            time.sleep(0.2)
        second = deploy(second_exe, "/S", desktop, timeout=60)
        assert second.code == 1618 and not second.boxes, second.stdout
        assert (second_exe.parent / "started.txt").exists() is False
    finally:
        (tmp_path / "go.txt").write_text("go")
    done = first.finish()
    assert done.code == 0 and not done.boxes, done.stdout


@pytest.mark.parametrize("where", ["install_application", "configure"])
def test_a_script_error_in_a_silent_run_is_logged_not_shown(tmp_path, desktop, where):
    if where == "configure":
        product = switches_product(tmp_path / "p", configure="local t = nil\nprint(t.field)")
    else:
        product = switches_product(tmp_path / "p", execute="function install_application() error('disk on fire') end")
    exe = tmp_path / "run" / "setup.exe"
    pack(product.root, exe)
    run = deploy(exe, "/S", desktop)
    assert run.code == 1 and not run.boxes, run.stdout
    texts = "\n".join(run.texts())
    assert ("disk on fire" if where == "install_application" else "attempt to index") in texts, texts
    assert "traceback" in texts.lower(), texts


# A redistributable: exits with the code its first argument names and notes
# every argument it got, one a line, in the folder it runs in.
REDIST_SOURCE = r"""
#include <stdio.h>
#include <stdlib.h>
int main(int argc, char** argv) {
  FILE* f = fopen("redist-args.txt", "a");
  for (int i = 1; i < argc; ++i) fprintf(f, "%s\n", argv[i]);
  fclose(f);
  return argc > 1 ? atoi(argv[1]) : 0;
}
"""

PREREQUISITE_EXECUTE = """
local zep = require("zep")
function install_application()
  lua_uncompress("", global_install_path)
  local f = assert(io.open('prerequisites.txt', 'w'))
  for _, case in ipairs(CASES) do
    local ok, code, restart = zep.run_prerequisite(case[1], case[2], case[3])
    f:write(tostring(ok), ' ', tostring(code), ' ', tostring(restart), '\\n')
  end
  f:close()
end
"""


@pytest.fixture(scope="module")
def redist(tmp_path_factory):
    folder = tmp_path_factory.mktemp("redist")
    (folder / "redist.c").write_text(REDIST_SOURCE, encoding="utf-8")
    subprocess.run(["x86_64-w64-mingw32-gcc-posix", "-O2", "-o", str(folder / "vc_redist.exe"),
                    str(folder / "redist.c")], check=True, capture_output=True)
    return (folder / "vc_redist.exe").read_bytes()


@pytest.mark.parametrize("cases,results,code", [
    # success, already installed, a restart to finish, a restart started: done, and 3010 for the run
    ('{{"redist\\\\vc_redist.exe", {"0"}}, {"redist\\\\vc_redist.exe", "1638 /quiet"},'
     ' {"redist\\\\vc_redist.exe", {"3010", "two words"}}, {"redist\\\\vc_redist.exe", "1641"}}',
     ["true 0 false", "true 1638 false", "true 3010 true", "true 1641 true"], 3010),
    # a failure wins over the restart before it; an optional one does not fail the run
    ('{{"redist\\\\vc_redist.exe", "3010"}, {"redist\\\\vc_redist.exe", "5", {name = "Runtime"}},'
     ' {"redist\\\\vc_redist.exe", "7", {optional = true}}, {"redist\\\\missing.exe", ""}}',
     ["true 3010 true", "false 5 false", "false 7 false", "false nil false"], 1603),
], ids=["done-and-restart", "failed"])
def test_prerequisites_run_silently_and_their_codes_decide_the_runs(tmp_path, desktop, redist, cases, results, code):
    folder = windows_path(tmp_path / "installed")
    product = switches_product(tmp_path / "p", f"global_install_path = [[{folder}]]\nCASES = {cases}",
                               PREREQUISITE_EXECUTE)
    product.payload({"redist/vc_redist.exe": redist})
    exe = tmp_path / "run" / "setup.exe"
    pack(product.root, exe)
    run = deploy(exe, "/S", desktop)
    assert run.code == code and not run.boxes, run.stdout
    assert run.file("prerequisites.txt").splitlines() == results
    noted = (tmp_path / "installed" / "redist" / "redist-args.txt").read_text().splitlines()
    texts = "\n".join(run.texts())
    if code == 3010:
        assert noted == ["0", "1638", "/quiet", "3010", "two words", "1641"]
    else:
        assert "Runtime: ended with exit code 5" in texts, texts
        assert "optional: the installation goes on" in texts, texts
