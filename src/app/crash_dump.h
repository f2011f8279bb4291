#pragma once
#include <cstddef>

struct _EXCEPTION_POINTERS;
struct _SYSTEMTIME;

namespace zep {

// With enable true: makes crash_dump_filter the process's unhandled-exception
// filter and routes std::terminate to it; otherwise does nothing.
void install_crash_handler(bool enable);

// Writes a minidump named after the local time into the current directory and
// ends the process with a message that names it (or says that none was
// written). Runs once per process: a crash on another thread while it runs
// waits for the end, a crash inside it ends the process at once.
long __stdcall crash_dump_filter(_EXCEPTION_POINTERS* info);

// "<dir>\YYYYMMDD_hhmmss.dmp" into `out` (`units` units, zero included).
// False, with `out` empty, when it does not fit.
bool format_dump_path(wchar_t* out, std::size_t units, const wchar_t* dir, const _SYSTEMTIME& time);

// The message shown after a crash: names the dump, or says that no dump was
// written (dump_path null) and why (error). False when it does not fit.
bool format_crash_message(wchar_t* out, std::size_t units, const wchar_t* dump_path, unsigned long error);

// The first line of that message (the window's language); empty or null
// restores the built-in one. Kept in static memory, at most 511 units.
void set_crash_text(const wchar_t* text);

// Exception code of a crash report made for std::terminate.
constexpr unsigned long kTerminateExceptionCode = 0xE0000ABDUL;

}  // namespace zep
