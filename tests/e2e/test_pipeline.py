"""The silent install: hook order, the install folder handed to the scripts, the completion flag."""

import pytest

from conftest import logging_config

PROGRAM_FILES_X86 = "C:\\Program Files (x86)"  # both program-files folders of a 32-bit process in a 64-bit prefix

HOOKS = ["install_init", "before_install", "install_application", "before_complete", "after_complete"]


def hooks_script(install_init_body="", extra="", defined=HOOKS):
    """Each defined hook appends its name and the install globals it sees to hooks.txt."""
    lines = [
        "global_silent_install = true",
        "function note(hook)",
        "  local f = assert(io.open('hooks.txt', 'a'))",
        "  f:write(hook, '|', tostring(native_ui_install_path), '|', tostring(global_install_path), '\\n')",
        "  f:close()",
        "end",
    ]
    for hook in defined:
        body = install_init_body if hook == "install_init" else ""
        lines.append(f"function {hook}() note('{hook}') {body} end")
    lines.append(extra)
    return "\n".join(lines)


def product(harness, execute):
    p = harness.product()
    p.script("configure", "x = 1").script("common", "y = 2").script("execute", execute)
    return p.skin()


def hook_records(run):
    text = run.file("hooks.txt") or ""
    return [tuple(line.split("|")) for line in text.splitlines()]


@pytest.mark.parametrize("setup,expected_path", [
    # No install path: the 32-bit program-files folder and the base name, as it stands.
    ("global_install_basepath = 'Zep Product'", PROGRAM_FILES_X86 + "\\Zep Product"),
    # An install path is handed over unexpanded and untested.
    ("global_install_basepath = 'Ignored' global_install_path = '%ProgramFiles%\\\\Custom\\\\'",
     "%ProgramFiles%\\Custom\\"),
    ("global_install_path = 'Q:\\\\nowhere'", "Q:\\nowhere"),
])
def test_hooks_run_in_order_and_see_the_install_folder(harness, setup, expected_path):
    run = harness.run(harness.pack(product(harness, hooks_script(setup))), config=logging_config())
    assert run.code == 0 and not run.boxes
    records = hook_records(run)
    assert [r[0] for r in records] == HOOKS
    assert records[0][1] == "nil"  # install_init runs before the folder is handed over
    given = expected_path if "global_install_path" in setup else "nil"
    for hook, native, script_path in records[1:]:
        assert native == expected_path, hook
        assert script_path == given, hook  # the program never writes global_install_path
    texts = run.texts()
    assert f"silent install path : {expected_path}" in texts
    assert not any(t.startswith("completion window") for t in texts)
    assert texts.index("silent install start") < texts.index("silent install finished")


def test_scripts_own_global_install_path(harness):
    extra = """
function before_install() note('before_install') global_install_path = native_ui_install_path .. '\\\\sub' end
function install_application() note('install_application') native_ui_install_path = 'changed' end
"""
    script = hooks_script("global_install_basepath = 'Own'", extra)
    run = harness.run(harness.pack(product(harness, script)))
    records = dict((r[0], r[1:]) for r in hook_records(run))
    default = PROGRAM_FILES_X86 + "\\Own"
    assert records["before_install"] == (default, "nil")
    assert records["install_application"] == (default, default + "\\sub")
    assert records["after_complete"] == ("changed", default + "\\sub")


@pytest.mark.parametrize("flag,shown", [("true", True), ("1", False), ("'true'", False), ("false", False)])
def test_completion_window_only_for_the_boolean_true(harness, flag, shown):
    script = hooks_script("global_install_basepath = 'Done'", f"global_show_completewindow = {flag}")
    run = harness.run(harness.pack(product(harness, script)), config=logging_config())
    assert run.code == 0
    assert [r[0] for r in hook_records(run)] == HOOKS
    texts = run.texts()
    window = [i for i, t in enumerate(texts) if t.startswith("completion window")]
    if not shown:
        assert not window
        return
    assert len(window) == 1
    assert texts[window[0]].endswith("for " + PROGRAM_FILES_X86 + "\\Done"), texts[window[0]]
    assert texts.index("call lua script function : before_complete finished") < window[0]
    assert window[0] < texts.index("call lua script function : after_complete start")


def test_undefined_hooks_are_skipped(harness):
    script = hooks_script(defined=["after_complete"])
    run = harness.run(harness.pack(product(harness, script)), config=logging_config())
    assert run.code == 0 and not run.boxes
    assert [r[0] for r in hook_records(run)] == ["after_complete"]
    texts = run.texts()
    for hook in ("before_install", "install_application", "before_complete"):
        assert f"call lua script function error, function name {hook}" in texts


def test_error_in_a_hook_ends_the_run_before_the_next(harness):
    extra = "function install_application() note('install_application') error('disk on fire') end"
    run = harness.run(harness.pack(product(harness, hooks_script(extra=extra))), config=logging_config())
    assert run.code == 1
    # A silent run: nobody could dismiss a box, so the log has the traceback.
    assert not run.boxes, run.boxes
    assert any(t.startswith("script error, the run ends with exit code 1: ") and "disk on fire" in t
               for t in run.texts()), run.texts()
    assert [r[0] for r in hook_records(run)] == ["install_init", "before_install", "install_application"]
