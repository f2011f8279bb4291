"""The installer goes on where its scripts, its logging or its surroundings are not as expected."""
from conftest import logging_config

ENGINE = "lua_script_engine.cpp"

RESULT_HOOK = """
function install_init()
  local f = assert(io.open('result.txt', 'w'))
  f:write(tostring(result_value))
  f:close()
end
global_silent_install = true
"""


def simple_product(harness, execute_extra="", configure="result_value = 'ran'"):
    p = harness.product()
    p.script("configure", configure).script("common", "x = 1").script("execute", RESULT_HOOK + execute_extra)
    return p.skin()


def test_script_longer_than_the_descrambled_head(harness):
    # Well past the 1024-byte table and the 5120-byte head: any byte left
    # scrambled breaks the chunk or the sum.
    lines = ["local t = {}"] + [f"t[#t + 1] = {i} -- padding line {i:05d} ........................"
                                for i in range(1, 301)]
    lines.append("result_value = 0 for _, v in ipairs(t) do result_value = result_value + v end")
    text = "\n".join(lines) + "\n"
    assert len(text.encode()) > 3 * 5120
    p = simple_product(harness, configure=text)
    run = harness.run(harness.pack(p))
    assert run.code == 0 and not run.boxes
    assert run.file("result.txt") == str(sum(range(1, 301)))


def test_unparseable_configuration_ends_with_exit_78(harness):
    exe = harness.pack(simple_product(harness))
    run = harness.run(exe, config='{"logging": {"loggers": ')
    assert run.code == 78 and not run.boxes
    assert run.file("result.txt") is None


def test_log_file_that_cannot_be_created_does_not_stop_the_installation(harness):
    exe = harness.pack(simple_product(harness))
    # "logs" is a file here, so the log folder cannot be made (as on a CD).
    (exe.parent / "logs").write_text("not a folder")
    run = harness.run(exe, "/log_enable")
    assert run.code == 0 and not run.boxes
    assert run.file("result.txt") == "ran"

    # A configured file channel whose path cannot be written.
    (exe.parent / "result.txt").unlink()
    run = harness.run(exe, config=logging_config(path="Q:\\zep\\no\\such\\folder\\run.log"))
    assert run.code == 0 and not run.boxes
    assert run.file("result.txt") == "ran"


def test_strict_globals_without_a_guard_name_run_on(harness):
    strict = """
setmetatable(_G, {
  __index = function(_, k) error('undefined global ' .. tostring(k), 2) end,
  __newindex = function(_, k) error('assignment to undeclared global ' .. tostring(k), 2) end,
})
"""
    p = simple_product(harness, execute_extra=strict)
    run = harness.run(harness.pack(p, unique_guard=False), config=logging_config())
    assert run.code == 0 and not run.boxes
    assert run.file("result.txt") == "ran"
    log = run.log()
    failed = [r for r in log if "global_install_guid" in r[3] and "undefined global" in r[3]]
    assert failed and failed[0][0] == "Critical" and failed[0][1] == ENGINE
    assert "silent install finished" in run.texts()
