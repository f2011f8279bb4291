"""A packed installer starts, runs its four scripts, loads its skin and calls install_init."""
import pytest

from conftest import logging_config

INSTALLER = "src/app/zep_installer.cpp"
ENGINE = "src/script/lua_script_engine.cpp"

# Each script records its turn in a global list; install_init writes the list out.
RECORDING = {
    "auto_script": "order = {'auto'} shared = 1",
    "configure": "order[#order + 1] = 'configure' shared = shared + 1",
    "common": "order[#order + 1] = 'common' shared = shared + 1",
    "execute": """order[#order + 1] = 'execute'
function install_init()
  local f = assert(io.open('result.txt', 'w'))
  f:write(table.concat(order, ','), ';', shared)
  f:close()
end
global_silent_install = true
""",
}


def product_with(harness, overrides=None, skin=True):
    p = harness.product()
    for name, text in {**RECORDING, **(overrides or {})}.items():
        if text is not None:
            p.script(name, text)
    if skin:
        p.skin()
    return p


def test_scripts_run_in_order_and_share_globals(harness):
    exe = harness.pack(product_with(harness))
    run = harness.run(exe, config=logging_config())
    assert run.code == 0 and not run.boxes
    assert run.file("result.txt") == "auto,configure,common,execute;3"
    texts = run.texts()
    expected = ["Init script resource start", "Init script resource finished", "Init UI resource start",
                "surccess load ui resource ", "Init UI resource finished",
                "call lua script function : install_init start", "call lua script function : install_init finished",
                "silent install start", "silent install finished"]
    positions = [texts.index(t) for t in expected]
    assert positions == sorted(positions), texts
    record = next(r for r in run.log() if r[3] == "Init script resource start")
    assert record[0] == "Information" and record[1] == "zep_installer.cpp"


def test_missing_auto_script_is_logged_and_the_run_goes_on(harness):
    p = product_with(harness, {"auto_script": None, "configure": "order = {'configure'} shared = 2"})
    run = harness.run(harness.pack(p), config=logging_config())
    assert run.code == 0
    assert run.file("result.txt") == "configure,common,execute;3"
    rec = [r for r in run.log() if r[3] == "error exec script file AUTO_SCRIPT"]
    assert len(rec) == 1 and rec[0][0] == "Critical" and rec[0][1] == "zep_installer.cpp"


@pytest.mark.parametrize("name,how", [("configure", "missing"), ("common", "empty"), ("execute", "missing"),
                                      ("configure", "empty")])
def test_missing_or_empty_required_script_stops_with_exit_1603(harness, name, how):
    p = product_with(harness, {name: None if how == "missing" else ""})
    run = harness.run(harness.pack(p), config=logging_config())
    assert run.code == 1603 and not run.boxes
    assert run.file("result.txt") is None
    texts = run.texts()
    assert f"error exec script file {name.upper()}" in texts
    assert "Init script resource finished" not in texts and "Init UI resource start" not in texts


def test_compile_error_names_the_chunk(harness):
    run = harness.run(harness.pack(product_with(harness, {"configure": "x = = 1"})), config=logging_config())
    assert run.code == 1603
    rec = [r for r in run.log() if r[3].startswith("Error load lua from buffer, SCRIPTCONFIGURE : ")]
    assert len(rec) == 1 and rec[0][0] == "Critical" and rec[0][1] == "lua_script_engine.cpp"
    assert "error exec script file CONFIGURE" in run.texts()


@pytest.mark.parametrize("raise_,head,within", [
    ("error('broken on purpose')", '[string "SCRIPTCOMMON"]:1: broken on purpose\nstack traceback:\n', None),
    # The packer's prelude runs first as a chunk of its own: the product's lines keep their numbers.
    ("local a = 1\n\nerror('third line')", '[string "SCRIPTCOMMON"]:3: third line\nstack traceback:\n', None),
    # A script long enough to be stored packed keeps its lines too.
    ("-- a comment line that repeats\n" * 40 + "error('packed')", '[string "SCRIPTCOMMON"]:41: packed\n', None),
    # The library comes with the stub; its modules are chunks named after their files.
    ("require('zep').join(nil, 'x')", '[string "SCRIPTCOMMON"]:1: zep: the folder must be a string',
     "zep/paths.lua7:in field 'join'"),
    ("error({})", "(error object is a table value)\nstack traceback:\n", None),
])
def test_runtime_error_shows_the_traceback_and_exits_1(harness, raise_, head, within):
    run = harness.run(harness.pack(product_with(harness, {"common": raise_})), config=logging_config())
    assert run.code == 1
    assert len(run.boxes) == 1
    box = run.boxes[0]
    assert box["caption"] == "error message"
    assert box["text"].replace("\r\n", "\n").startswith(head), box["text"]
    assert within is None or within in box["text"], box["text"]
    assert "main chunk" in box["text"]
    assert run.file("result.txt") is None


def test_error_value_with_tostring_shows_no_box(harness):
    hook = """function install_init()
  error(setmetatable({}, {__tostring = function() return 'polite' end}))
end
global_silent_install = true"""
    run = harness.run(harness.pack(product_with(harness, {"execute": hook})), config=logging_config())
    assert run.code == 0 and not run.boxes
    assert "call lua script function : install_init finished" in run.texts()


def test_deep_stack_traceback_is_shortened(harness):
    hook = """function dive(n) if n == 0 then error('deep') end dive(n - 1) return n end
function install_init() dive(40) end"""
    run = harness.run(harness.pack(product_with(harness, {"execute": hook})))
    assert run.code == 1 and len(run.boxes) == 1
    text = run.boxes[0]["text"]
    assert "\n\t..." in text
    assert text.count("\t") == 22  # 10 innermost + 11 outermost entries and the marker


def test_undefined_hook_is_logged_once(harness):
    run = harness.run(harness.pack(product_with(harness, {"execute": "global_silent_install = true"})),
                      config=logging_config())
    assert run.code == 0
    texts = run.texts()
    assert texts.count("call lua script function error, function name install_init") == 1
    assert "call lua script function : install_init finished" not in texts
    assert "silent install start" in texts


def test_missing_skin_stops_before_install_init(harness):
    run = harness.run(harness.pack(product_with(harness, skin=False)), config=logging_config())
    assert run.code == 1603
    rec = [r for r in run.log() if r[3].startswith("error load ui resources from resource,")]
    assert len(rec) == 1 and rec[0][0] == "Critical"
    assert rec[0][3] == ("error load ui resources from resource," + " " * 26 +
                         "resource type : UI, resource name : ZIPRES")
    assert run.file("result.txt") is None
    assert not any("install_init" in t for t in run.texts())


def test_configuration_sets_the_level(harness):
    exe = harness.pack(product_with(harness, {"auto_script": None, "configure": "order = {} shared = 0"}))
    run = harness.run(exe, config=logging_config(level="critical"))
    assert run.code == 0
    priorities = {r[0] for r in run.log()}
    assert priorities == {"Critical"}, run.log()
    assert "error exec script file AUTO_SCRIPT" in run.texts()


@pytest.mark.parametrize("args", [["/S", "--unknown", "-x", "plain"], ["/log_enable"], ["--log_enable=1"]])
def test_command_line_changes_nothing_but_the_file_log(harness, args):
    exe = harness.pack(product_with(harness))
    run = harness.run(exe, *args)
    assert run.code == 0 and not run.boxes
    assert run.file("result.txt") == "auto,configure,common,execute;3"
    log = run.workdir / "logs" / "setup.log"
    if any("log_enable" in a for a in args):
        text = log.read_text(encoding="utf-8")
        assert ":Information:" in text and "zep_installer.cpp(" in text and "]  Init script resource start" in text
    else:
        assert not log.exists()
