"""DLLs planted beside setup.exe (a Downloads folder) are never loaded in place of the system's."""
import os
import shutil
import struct
import subprocess

import pytest

from conftest import RUN_WINE, STUB

# The system's "known DLLs": always loaded from the system directory.
KNOWN_DLLS = {
    "advapi32", "clbcatq", "combase", "comdlg32", "coml2", "difxapi", "gdi32", "gdiplus", "imagehlp", "imm32",
    "kernel32", "msctf", "msvcrt", "normaliz", "nsi", "ntdll", "ole32", "oleaut32", "psapi", "rpcrt4", "sechost",
    "setupapi", "shcore", "shell32", "shlwapi", "user32", "wldap32", "ws2_32",
}

# Writes "<its own path>.loaded" when a process loads it.
PLANTED_C = r"""
#include <windows.h>
BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID reserved) {
    (void)reserved;
    if (reason == DLL_PROCESS_ATTACH) {
        char path[1100];
        DWORD n = GetModuleFileNameA(self, path, 1000);
        if (n > 0 && n < 1000) {
            lstrcatA(path, ".loaded");
            HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
    }
    return TRUE;
}
"""

PLANTED = ["dbghelp.dll", "version.dll", "iphlpapi.dll", "bcrypt.dll"]
# Wine prefers its own copies of these; the test makes it prefer the planted ones, as
# Windows would. Not version.dll: wine's user32 imports it at start (Windows' does not),
# so that would test wine's loader, not the program.
NATIVE_FIRST = ["dbghelp.dll", "iphlpapi.dll", "bcrypt.dll"]

SCRIPT = r"""
global_silent_install = true
function report(text) local f = assert(io.open('result.txt', 'a')) f:write(text, '\n') f:close() end
function install_init()
  -- By bare name: the system's DLLs, which have these exports.
  local version = DllInterface.Load('version.dll')
  report('version ' .. tostring(version and version:Get('GetFileVersionInfoSizeA') ~= nil))
  local iphlpapi = DllInterface.Load('iphlpapi.dll')
  report('iphlpapi ' .. tostring(iphlpapi and iphlpapi:Get('GetAdaptersInfo') ~= nil))
  -- By full path: exactly that file.
  report('planted ' .. tostring(DllInterface.Load(planted_path) ~= nil))
  if crash then DllInterface.Load('msvcrt.dll'):Get('memcpy', 'ptr', true)(RawBuffer.new_raw_buffer(4), 0, 4) end
end
"""


def pe_imports(path):
    """Names of the DLLs a PE32 file imports at load time, lower case."""
    data = open(path, "rb").read()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    assert data[pe:pe + 4] == b"PE\0\0"
    sections, opt_size = struct.unpack_from("<H", data, pe + 6)[0], struct.unpack_from("<H", data, pe + 20)[0]
    opt = pe + 24
    assert struct.unpack_from("<H", data, opt)[0] == 0x10B  # PE32
    directories = opt + 96
    section_table = opt + opt_size
    spans = []
    for i in range(sections):
        vsize, va, raw_size, raw = struct.unpack_from("<IIII", data, section_table + 40 * i + 8)
        spans.append((va, max(vsize, raw_size), raw))

    def offset(rva):
        for va, size, raw in spans:
            if va <= rva < va + size:
                return rva - va + raw
        raise ValueError(hex(rva))

    def cstring(rva):
        o = offset(rva)
        return data[o:data.index(b"\0", o)].decode("ascii").lower()

    def names(entry, size, name_field):
        rva = struct.unpack_from("<I", data, directories + 8 * entry)[0]
        out = []
        if rva == 0:
            return out
        o = offset(rva)
        while True:
            fields = struct.unpack_from("<" + "I" * (size // 4), data, o)
            if not any(fields):
                return out
            out.append(cstring(fields[name_field]))
            o += size

    return names(1, 20, 3)


def test_static_imports_are_known_dlls_only():
    imports = pe_imports(STUB)
    assert "kernel32.dll" in imports
    unknown = [n for n in imports if n.removesuffix(".dll") not in KNOWN_DLLS
               and not n.startswith(("api-ms-win-", "ext-ms-win-"))]
    assert not unknown, f"loaded from the program's folder first: {unknown} (all: {imports})"


@pytest.fixture
def planted(tmp_path):
    cc = shutil.which(os.environ.get("ZEP_MINGW_CC", "i686-w64-mingw32-gcc"))
    if not cc:
        pytest.skip("no i686 mingw compiler to build the planted DLL")
    src = tmp_path / "planted.c"
    src.write_text(PLANTED_C)
    dll = tmp_path / "planted.dll"
    subprocess.run([cc, "-shared", "-s", "-o", str(dll), str(src)], check=True)
    return dll


EXE_NAME = "planted-setup.exe"


def prefer_native(tmp_path):
    """Makes wine, for this program name only, load these DLLs the way Windows does: a
    copy in the program's folder before the system's (wine otherwise prefers its own)."""
    reg = tmp_path / "prefer-native.reg"
    key = f"[HKEY_CURRENT_USER\\Software\\Wine\\AppDefaults\\{EXE_NAME}\\DllOverrides]"
    values = [f'"{name.removesuffix(".dll")}"="native,builtin"' for name in NATIVE_FIRST]
    removed = key.replace("[", "[-", 1)  # nothing else left from earlier runs
    reg.write_text("\r\n".join(["REGEDIT4", "", removed, "", key, *values, ""]), encoding="ascii")
    env = dict(os.environ, ZEP_WINE_64="1")
    subprocess.run([RUN_WINE, "reg", "import", "Z:" + str(reg).replace("/", "\\")], env=env, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=120)


def plant(folder, dll):
    folder.mkdir(parents=True, exist_ok=True)
    for name in PLANTED:
        shutil.copy(dll, folder / name)


def loaded(folder):
    return sorted(p.name for p in folder.glob("*.loaded"))


@pytest.mark.parametrize("crash", [False, True])
def test_planted_dlls_are_not_loaded(harness, planted, crash, tmp_path):
    prefer_native(tmp_path)
    p = harness.product()
    full = "Z:" + str(harness.tmp / "run" / "plugin.dll").replace("/", "\\")
    execute = f"planted_path = [[{full}]]\ncrash = {'true' if crash else 'false'}\n" + SCRIPT
    p.script("configure", "x = 1").script("common", "y = 2").script("execute", execute)
    exe = harness.pack(p.skin(), EXE_NAME)
    plant(exe.parent, planted)
    shutil.copy(planted, exe.parent / "plugin.dll")
    run = harness.run(exe)
    report = (run.file("result.txt") or "").splitlines()
    # A script that names a DLL by its full path gets that file (and shows the marker works).
    assert report == ["version true", "iphlpapi true", "planted true"], report
    assert loaded(exe.parent) == ["plugin.dll.loaded"]
    if crash:
        # A silent run: the crash report goes to the log, not into a box.
        assert run.code == 1603 and not run.boxes, run.boxes
        assert list(exe.parent.glob("*.dmp"))
    else:
        assert run.code == 0 and not run.boxes
