"""A crash leaves a minidump named by the local time in the current directory, and says so."""
import re
import struct
import time

import pytest

from conftest import logging_config

CRASH_TEXT = "I'm so sorry, but the program crashed.\r\n"
# An access violation; where 32-bit code runs in an emulator, wine sees some
# of them as illegal instructions.
CRASH_CODES = {0xC0000005, 0xC000001D}
DUMP_NAME = re.compile(r"^(\d{8}_\d{6})\.dmp$")

KERNEL = """
kernel = DllInterface.Load('kernel32.dll')
function chdir(path)
  local ok = kernel:Get('SetCurrentDirectoryW', 'bool')(wide_string.new_string(0, path))
  if not ok then local f = assert(io.open('chdir-failed.txt', 'w')) f:close() end
end
-- A read of address 0 inside a DLL call, on this thread.
function crash_here()
  local memcpy = DllInterface.Load('msvcrt.dll'):Get('memcpy', 'ptr', true)
  memcpy(RawBuffer.new_raw_buffer(16), 0, 4)
end
-- A thread that starts at address 0; this one waits for it.
function start_crashing_thread()
  return kernel:Get('CreateThread', 'ptr')(nil, 0, nil, nil, 0, nil)
end
function crash_on_a_thread()
  kernel:Get('WaitForSingleObject', 'uint')(start_crashing_thread(), 0xFFFFFFFF)
end
"""


def crashing_product(harness, body, silent=False):
    # The crash comes in install_init, before any window; a silent product's
    # run is unattended, and its crash report goes to the log instead of a box.
    execute = KERNEL + ("global_silent_install = true\n" if silent else "") + f"function install_init()\n{body}\nend\n"
    p = harness.product()
    p.script("configure", "x = 1").script("common", "y = 2").script("execute", execute)
    return p.skin()


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")


def dumps_in(folder):
    return sorted(p for p in folder.iterdir() if p.is_file() and DUMP_NAME.match(p.name))


def read_minidump(dump: bytes):
    """(exception code, exception address) of the dump's exception stream (None when it
    has none) and its modules as {lower-case file name: (base, size)}."""
    signature, _version, count, directory = struct.unpack_from("<4sIII", dump, 0)
    assert signature == b"MDMP"
    exception, modules = None, {}
    for i in range(count):
        kind, _size, rva = struct.unpack_from("<III", dump, directory + 12 * i)
        if kind == 6:  # ExceptionStream: thread id, alignment, then the exception record
            code, _flags, _record, address = struct.unpack_from("<IIQQ", dump, rva + 8)
            exception = (code, address)
        elif kind == 4:  # ModuleListStream
            for j in range(struct.unpack_from("<I", dump, rva)[0]):
                entry = rva + 4 + 108 * j
                base, size = struct.unpack_from("<QI", dump, entry)
                name_rva = struct.unpack_from("<I", dump, entry + 20)[0]
                length = struct.unpack_from("<I", dump, name_rva)[0]
                name = dump[name_rva + 4:name_rva + 4 + length].decode("utf-16-le")
                modules[name.rsplit("\\", 1)[-1].lower()] = (base, size)
    return exception, modules


def check_dump_and_box(run, folder, started):
    dumps = dumps_in(folder)
    assert len(dumps) == 1, list(folder.iterdir())
    stamp = time.mktime(time.strptime(DUMP_NAME.match(dumps[0].name).group(1), "%Y%m%d_%H%M%S"))
    assert started - 5 <= stamp <= time.time() + 5  # named by the local time of the crash
    assert len(run.boxes) == 1, run.boxes
    assert run.boxes[0]["text"] == CRASH_TEXT + "dump file : " + windows_path(dumps[0])
    assert run.code != 0
    return dumps[0].read_bytes()


@pytest.mark.parametrize("where", ["main thread", "other thread"])
def test_crash_in_a_dll_call_leaves_a_dump_with_the_exception(harness, where):
    body = "crash_here()" if where == "main thread" else "crash_on_a_thread()"
    exe = harness.pack(crashing_product(harness, body))
    started = time.time()
    run = harness.run(exe)
    dump = check_dump_and_box(run, exe.parent, started)
    exception, modules = read_minidump(dump)
    assert exception is not None, "the dump has no exception stream"
    code, address = exception
    assert code in CRASH_CODES, hex(code)
    if where == "main thread":  # inside the DLL's memcpy
        base, size = modules["msvcrt.dll"]
        assert base <= address < base + size, hex(address)
    else:  # the thread's first instruction
        assert address == 0


def test_dump_goes_to_the_directory_current_at_the_crash(harness):
    exe = harness.pack(crashing_product(harness, "chdir('crash here') crash_here()"))
    folder = exe.parent / "crash here"
    folder.mkdir()
    started = time.time()
    run = harness.run(exe)
    assert run.file("chdir-failed.txt") is None
    check_dump_and_box(run, folder, started)
    assert not dumps_in(exe.parent)


def test_long_current_directory_gets_the_whole_name(harness):
    parts = [f"deep{i}-" + "d" * 70 for i in range(4)]
    # Named relative to the installer's folder, which is current when the script runs.
    relative = "\\".join(parts)
    exe = harness.pack(crashing_product(harness, f"chdir([[{relative}]]) crash_here()"))
    folder = exe.parent.joinpath(*parts)
    folder.mkdir(parents=True)
    assert len(windows_path(folder)) > 300
    started = time.time()
    run = harness.run(exe)
    if run.file("chdir-failed.txt") is not None:
        pytest.skip("wine refuses a current directory this long")
    check_dump_and_box(run, folder, started)


def test_dump_that_cannot_be_written_is_not_named(harness):
    exe = harness.pack(crashing_product(harness, "crash_here()"))
    # Folders with the names of the dumps of the next minutes: the file cannot be made.
    now = int(time.time())
    for t in range(now - 30, now + 600):
        (exe.parent / time.strftime("%Y%m%d_%H%M%S.dmp", time.localtime(t))).mkdir(exist_ok=True)
    run = harness.run(exe)
    assert len(run.boxes) == 1
    assert run.boxes[0]["text"] == CRASH_TEXT + "no dump file was written (error 5)"
    assert not dumps_in(exe.parent)


def test_crashes_on_several_threads_report_once(harness):
    body = "start_crashing_thread() start_crashing_thread() crash_here()"
    exe = harness.pack(crashing_product(harness, body))
    started = time.time()
    run = harness.run(exe, config=logging_config())
    check_dump_and_box(run, exe.parent, started)


def test_unattended_crash_is_logged_and_fails_the_run(harness):
    exe = harness.pack(crashing_product(harness, "crash_here()", silent=True))
    run = harness.run(exe, config=logging_config())
    assert run.code == 1603 and not run.boxes, run.boxes
    assert len(dumps_in(exe.parent)) == 1
    assert any(t.startswith("message box not shown (unattended run): [Error] " + CRASH_TEXT.rstrip() + "\ndump file : ")
               for t in run.texts()), run.texts()
