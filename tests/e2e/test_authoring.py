"""For product authors: the script API reference and the editor annotations
name exactly what setup.exe registers; a product made by zep-pack --init
packs, installs and uninstalls at once, and tools/preview.sh saves its pages."""
import os
import pathlib
import re
import subprocess
import uuid

from conftest import PACK, RUN_WINE, STUB, TESTDRV, Product
from test_uninstall import entry_key, quiet_uninstall, reg_values

ROOT = pathlib.Path(__file__).resolve().parents[2]
HOOKS = {"install_init", "before_install", "install_application", "before_complete", "after_complete",
         "handle_ui_checkbox"}

# Every name a script can call that is not standard Lua: global functions,
# the value types' library tables and metatables, and the script library.
NAMES = r"""
global_silent_install = true
local standard = {}
for name in ("assert collectgarbage dofile error getmetatable ipairs load loadfile next pairs pcall print " ..
             "rawequal rawget rawlen rawset require select setmetatable tonumber tostring type xpcall"):gmatch("%S+") do
  standard[name] = true
end
local hooks = {install_init = true}
function install_init()
  local names = {}
  for k, v in pairs(_G) do
    if type(v) == "function" and not standard[k] and not hooks[k] then names[#names + 1] = k end
  end
  if type(get_extension_lib) == "table" and getmetatable(get_extension_lib) then
    names[#names + 1] = "get_extension_lib"
  end
  local metatables = {ascii_string = "ascii_string_meta_table", wide_string = "wide_string_meta_table",
                      RawBuffer = "RawBufferMetaTable", DllInterface = "DllInterfaceMetaTable"}
  local registry = debug.getregistry()
  for t, meta in pairs(metatables) do
    for k, v in pairs(_G[t]) do
      if type(v) == "function" then names[#names + 1] = t .. "." .. k end
    end
    for k, v in pairs(registry[meta]) do
      if type(v) == "function" then names[#names + 1] = t .. ":" .. k end
    end
  end
  for k, v in pairs(require("zep")) do
    if type(v) == "function" then names[#names + 1] = "zep." .. k end
  end
  table.sort(names)
  local f = assert(io.open("names.txt", "w"))
  f:write(table.concat(names, "\n"), "\n")
  f:close()
end
"""


def annotated_names(text):
    names = set()
    for m in re.finditer(r"^function ([A-Za-z_]\w*(?:[.:]\w+)?)\(", text, re.M):
        name = m.group(1).replace("RawBufferValue:", "RawBuffer:").replace("DllInterfaceValue:", "DllInterface:")
        if name not in HOOKS:
            names.add(name)
    if re.search(r"^get_extension_lib\s*=", text, re.M):
        names.add("get_extension_lib")
    return names


def test_reference_and_annotations_name_exactly_what_setup_registers(harness):
    p = harness.product()
    p.script("configure", "local _ = 1").script("common", "local _ = 2").script("execute", NAMES).skin()
    run = harness.run(harness.pack(p))
    assert run.code == 0, run.stdout
    registered = set((run.file("names.txt") or "").split())
    assert len([n for n in registered if n.startswith("lua_")]) == 44  # the 41, lua_uncompress, lua_set_progress(_range)

    documented = set(re.findall(r"^### `([^`]+)`", (ROOT / "docs/reference.md").read_text(encoding="utf-8"), re.M))
    assert not registered - documented, f"registered but not in docs/reference.md: {sorted(registered - documented)}"
    assert not documented - registered, f"in docs/reference.md but not registered: {sorted(documented - registered)}"

    # zep-pack --check knows each of them: a script calling them all draws no warning.
    calls = "\n".join(f"  {n}()" for n in sorted(registered) if n.startswith("lua_"))
    p.script("execute", f"function install_application()\n{calls}\nend\n")
    check = subprocess.run([PACK, "--check", str(p.root)], capture_output=True, text=True)
    assert check.returncode == 0 and "lua_" not in check.stderr and "install_application" not in check.stderr, \
        check.stderr

    # The annotations declare the functions and methods; the string types'
    # metamethods are operators there, and the script library is read from its source.
    expected = {n for n in registered if not n.startswith("zep.") and ":__" not in n}
    annotated = annotated_names((ROOT / "docs/zep-api.lua").read_text(encoding="utf-8"))
    assert not expected - annotated, f"not in docs/zep-api.lua: {sorted(expected - annotated)}"
    assert not annotated - expected, f"in docs/zep-api.lua but not registered: {sorted(annotated - expected)}"


def test_a_new_product_installs_uninstalls_and_previews_at_once(harness, tmp_path):
    name = "Fresh" + uuid.uuid4().hex[:8]
    product = tmp_path / name
    init = subprocess.run([PACK, "--init", str(product)], capture_output=True, text=True)
    assert init.returncode == 0, init.stderr
    check = subprocess.run([PACK, "--check", str(product)], capture_output=True, text=True)
    assert check.returncode == 0 and "warning" not in check.stderr, check.stderr

    run = harness.run(harness.pack(Product(product)), "/S")
    assert run.code == 0 and not run.boxes, run.stdout
    values = reg_values(entry_key(name))
    assert values and values["DisplayName"] == ("REG_SZ", name), values
    assert values["InstallLocation"][1] == "C:\\Program Files (x86)\\" + name
    gone = quiet_uninstall(harness, values)
    assert gone.exits == [0, 0], gone.stdout
    assert reg_values(entry_key(name)) is None

    out = tmp_path / "preview"
    env = dict(os.environ, ZEP_PACK=PACK, ZEP_STUB=STUB, ZEP_TESTDRV=TESTDRV, ZEP_RUN_WINE=RUN_WINE)
    preview = subprocess.run(["bash", str(ROOT / "tools/preview.sh"), str(product), str(out)], env=env,
                             capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=600)
    assert preview.returncode == 0, preview.stderr
    pages = sorted(str(p.relative_to(out).with_suffix("")) for p in out.glob("*/*") if p.suffix in (".png", ".bmp"))
    assert pages == ["install/page0-view0", "install/page0-view1", "install/page1", "install/page2", "install/page3",
                     "uninstall/page0-view0", "uninstall/page0-view1", "uninstall/page1", "uninstall/page2",
                     "uninstall/page3"], preview.stderr
