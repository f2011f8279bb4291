"""Process and system functions inside a packed installer: the version code as
the installer's own manifest lets Windows report it, the WOW64 status of the
32-bit installer, and killing by the installer's own name, which must leave
the installer running."""
import uuid

from conftest import logging_config

EXECUTE = r"""
function install_init()
  local out = {}
  out[#out + 1] = 'version=' .. tostring(lua_get_windows_version())
  out[#out + 1] = 'wow64=' .. tostring(lua_is_wow_64())
  out[#out + 1] = 'count=' .. tostring(lua_get_process_pid_by_filename(string.upper(NAME)))
  out[#out + 1] = 'kill=' .. tostring(lua_kill_process(NAME))
  out[#out + 1] = 'alive=yes'
  local f = assert(io.open('result.txt', 'w'))
  f:write(table.concat(out, '\n'))
  f:close()
end
global_silent_install = true
"""


def test_system_facts_and_killing_our_own_name(harness):
    # A name of its own: other installers may run beside this one in the prefix.
    name = "zep-proc-%s.exe" % uuid.uuid4().hex[:8]
    p = harness.product()
    p.script("auto_script", "NAME = '%s'" % name).script("configure", "local _ = 1").script("common", "local _ = 2")
    p.script("execute", EXECUTE).skin()
    exe = harness.pack(p, name)
    run = harness.run(exe, config=logging_config())
    assert run.code == 0, run.stdout
    result = dict(line.split("=", 1) for line in (run.file("result.txt") or "").splitlines())
    # The prefix runs in Windows 10 mode, and the installer's manifest declares
    # Windows 10: it sees 10.0 with a build of 15063 or above.
    assert result["version"] == "10"
    assert result["wow64"] == "true"
    assert result["count"] == "1"
    assert result["kill"] == "false"
    assert result["alive"] == "yes"
    texts = run.texts()
    assert any("matches the installer itself" in t for t in texts), texts
    assert "find process count : 1" in texts
