"""lua_uncompress in a packed installer: the embedded payload (several times in
one run), an archive file made by 7-Zip, and the calls that must fail."""
import os
import pathlib
import shutil
import sys

from conftest import logging_config

sys.path.insert(0, str(pathlib.Path(__file__).parent / "payload_fixtures"))
import make_archives  # noqa: E402

FUNCTIONS = "install_lua_functions.cpp"
MTIME = 1234567890  # seconds; the packer records whole seconds

PAYLOAD = {
    "readme.txt": "the product's readme\n" * 200,
    "bin/tool.dat": bytes(range(256)) * 4096,
    "docs/\u00fcn\u00efc\u00f6d\u00e9/\u4e2d\u6587 \u0444\u0430\u0439\u043b.txt": "caf\u00e9\n",
    "empty.txt": b"",
}

# install_init makes every call and writes one line per result.
SCRIPT = r"""
local out = assert(io.open('result.txt', 'w'))
local function record(name, value) out:write(name, '=', tostring(value), '\n') end
function install_init()
  record('temp_dir', os.getenv('TEMP'))
  record('temp', lua_uncompress('', '%TEMP%\\@TEMPNAME@'))
  local f = io.open(os.getenv('TEMP') .. '\\@TEMPNAME@\\readme.txt', 'rb')
  record('temp_readme_size', f and #f:read('a'))
  if f then f:close() end
  record('again', lua_uncompress('sevenzip.7z', 'second', 1))
  record('text_true', lua_uncompress('sevenzip.7z', 'third\\deeper', 'true'))
  record('missing', lua_uncompress('missing.7z', 'made_anyway', true))
  record('one', lua_uncompress('only_one'))
  record('file', lua_uncompress('sevenzip.7z', 'from_file', true))
  record('slip', lua_uncompress('slip.7z', 'slip\\inner', true))
  out:close()
end
global_silent_install = true
"""


def wine_path_to_host(path: str) -> pathlib.Path:
    prefix = pathlib.Path(os.environ.get("ZEP_WINE_PREFIX", pathlib.Path.home() / ".cache/zep-wine/prefix"))
    drive, _, rest = path.partition(":")
    return prefix / f"drive_{drive.lower()}" / rest.strip("\\").replace("\\", "/")


def tree(root: pathlib.Path):
    """Relative path -> bytes (None for a folder) of everything below root."""
    return {p.relative_to(root).as_posix(): (None if p.is_dir() else p.read_bytes()) for p in root.rglob("*")}


def test_payload_and_archive_files(harness, tmp_path):
    product = harness.product()
    product.skin()
    product.payload(PAYLOAD)
    payload_dir = product.root / "payload"
    (payload_dir / "empty folder").mkdir()
    for p in payload_dir.rglob("*"):
        os.utime(p, (MTIME, MTIME))
    temp_name = f"zep_e2e_payload_{os.getpid()}_{tmp_path.name}"
    for name in ("auto_script", "configure", "common"):
        product.script(name, f"loaded_{name} = true")
    product.script("execute", SCRIPT.replace("@TEMPNAME@", temp_name))
    exe = harness.pack(product)

    # Archive files beside the installer: made by 7-Zip with BCJ2, and a crafted one.
    fixtures = tmp_path / "fixtures"
    make_archives.build(fixtures)
    shutil.copy(fixtures / "lzma2_bcj2.7z", exe.parent / "sevenzip.7z")
    shutil.copy(fixtures / "slip_0.7z", exe.parent / "slip.7z")  # the item "../evil.txt"

    run = harness.run(exe, config=logging_config())
    assert run.code == 0 and not run.boxes
    result = dict(line.split("=", 1) for line in run.file("result.txt").splitlines())
    temp_folder = wine_path_to_host(result.pop("temp_dir")) / temp_name
    shutil.rmtree(temp_folder, ignore_errors=True)
    assert result == {
        "temp": "true", "temp_readme_size": str(len(PAYLOAD["readme.txt"])),
        "again": "true", "text_true": "true",
        "missing": "false", "one": "true", "file": "true", "slip": "false",
    }

    work = run.workdir
    expected = {rel: (data if isinstance(data, bytes) else data.encode()) for rel, data in PAYLOAD.items()}
    expected.update({"bin": None, "docs": None, "docs/\u00fcn\u00efc\u00f6d\u00e9": None, "empty folder": None})
    for folder in ("second", "third/deeper"):  # the payload served a second and a third time
        assert tree(work / folder) == expected, folder
        assert (work / folder / "readme.txt").stat().st_mtime == MTIME
    assert tree(work / "from_file") == tree(fixtures / "tree")
    assert (work / "made_anyway").is_dir() and not any((work / "made_anyway").iterdir())
    assert not (work / "only_one").exists()
    assert not (work / "slip" / "evil.txt").exists() and not any((work / "slip" / "inner").iterdir())

    log = run.log()
    critical = [r[3] for r in log if r[0] == "Critical" and r[1] == FUNCTIONS]
    assert critical == ["error file not exit", "decompress 7z to dir(slip\\inner) failed"]
    refused = [r for r in log if r[3].startswith("payload item refused, ../evil.txt: ")]
    assert len(refused) == 1 and refused[0][0] == "Critical"
    extracted = [r[3] for r in log if r[3].startswith("extracted the archive in memory to ")]
    assert len(extracted) == 3 and all("peak working set" in t for t in extracted)
