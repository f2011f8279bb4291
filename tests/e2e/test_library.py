"""Library functions inside a packed installer: the command line it was started
with, message boxes seen and answered by the test driver, the installer's own
paths, and registry writes of the 32-bit process seen from the 64-bit view."""
import os
import subprocess
import uuid

from conftest import RUN_WINE, logging_config

EXECUTE = r"""
function install_init()
  local out = {}
  local words = lua_get_commandline_param()
  out[#out + 1] = 'words=' .. #words
  for i = 2, #words do out[#out + 1] = 'word' .. i .. '=' .. words[i] end
  out[#out + 1] = 'box=' .. tostring(lua_messagebox('Install now?', 'Library test', 4))
  out[#out + 1] = 'plain=' .. tostring(lua_messagebox('just %s text'))
  out[#out + 1] = 'module=' .. lua_get_current_module_filename()
  out[#out + 1] = 'programs=' .. lua_get_program_files()
  out[#out + 1] = 'reg=' .. tostring(lua_reg_add('HKEY_LOCAL_MACHINE', 'Software\\' .. KEY, 'v', 'REG_SZ', 'landed'))
  local f = assert(io.open('result.txt', 'w'))
  f:write(table.concat(out, '\n'))
  f:close()
  -- Silent from here on: nobody watches, so a box is logged and answered
  -- with its default button (the second here: No).
  global_silent_install = true
end
function before_install()
  local f = assert(io.open('unattended.txt', 'w'))
  f:write(tostring(lua_messagebox('Remove the old files?', 'Library test', 4 + 0x100)))
  f:close()
end
"""


def reg_query(key):
    env = dict(os.environ, ZEP_WINE_64="1", ZEP_WINE_TIMEOUT="60")
    proc = subprocess.run([RUN_WINE, "reg", "query", key], capture_output=True, text=True, env=env,
                          stdin=subprocess.DEVNULL, timeout=120)
    return proc.returncode, proc.stdout


def test_library_in_a_packed_installer(harness):
    key = "ZepLibraryE2E" + uuid.uuid4().hex[:8]
    p = harness.product()
    p.script("auto_script", "KEY = '%s'" % key).script("configure", "local _ = 1").script("common", "local _ = 2")
    p.script("execute", EXECUTE).skin()
    exe = harness.pack(p)
    run = harness.run(exe, "one", "two words", config=logging_config(), answer="IDNO")
    try:
        assert run.code == 0, run.stdout
        result = dict(line.split("=", 1) for line in (run.file("result.txt") or "").splitlines())
        assert result["words"] == "3"
        assert result["word2"] == "one" and result["word3"] == "two words"
        assert [(b["caption"], b["text"]) for b in run.boxes] == [("Library test", "Install now?"),
                                                                  ("", "just %s text")]
        assert result["box"] == "7"  # IDNO
        assert result["plain"] == "7"  # the box ends with the id of the command it was sent
        assert run.file("unattended.txt") == "7"  # not shown: its default button
        assert ("message box not shown (unattended run), answered 7: [Library test] Remove the old files?"
                in run.texts())
        assert result["module"].lower().endswith("\\setup.exe")
        assert result["programs"] == "C:\\Program Files (x86)"
        assert result["reg"] == "true"
        code, out = reg_query("HKLM\\Software\\Wow6432Node\\" + key)
        assert code == 0 and "landed" in out
        code, _ = reg_query("HKLM\\Software\\" + key)
        assert code != 0  # nothing in the 64-bit view
    finally:
        reg_env = dict(os.environ, ZEP_WINE_64="1", ZEP_WINE_TIMEOUT="60")
        subprocess.run([RUN_WINE, "reg", "delete", "HKLM\\Software\\Wow6432Node\\" + key, "/f"],
                       capture_output=True, env=reg_env, stdin=subprocess.DEVNULL, timeout=120)
