// Poco headers come before <windows.h>.
#include "app/crash_dump.h"

#include <Poco/Exception.h>

#include "base/run_state.h"
#include "base/system_library.h"
#include "base/text.h"
#include "base/zlog.h"
#include "base/win_handle.h"

#include <windows.h>
#include <dbghelp.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <exception>
#include <utility>

namespace zep {

namespace {

const wchar_t kCrashText[] = L"I'm so sorry, but the program crashed.\r\n";
// The message in the window's language (set_crash_text); empty: kCrashText.
// Not on the heap: it is read while the program crashes.
wchar_t g_crash_text[512] = {};

// The thread inside the filter; 0 while no crash is being handled (no thread
// has the id 0).
std::atomic<DWORD> g_filter_thread{0};

// Memory for the filter's texts. Not from the heap: the crash may come from a
// damaged heap, and the stack may be all but used up.
struct PageBuffer {
    wchar_t* data = nullptr;
    std::size_t units = 0;
    explicit PageBuffer(std::size_t n) {
        data = static_cast<wchar_t*>(VirtualAlloc(nullptr, n * sizeof(wchar_t), MEM_COMMIT | MEM_RESERVE,
                                                  PAGE_READWRITE));
        if (data) units = n;
    }
    ~PageBuffer() {
        if (data) VirtualFree(data, 0, MEM_RELEASE);
    }
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;
};

// Appends text at *pos when it fits (zero included); false otherwise.
bool append(wchar_t* out, std::size_t units, std::size_t* pos, const wchar_t* text) {
    const std::size_t len = wcslen(text);
    if (*pos + len + 1 > units) return false;
    wmemcpy(out + *pos, text, len + 1);
    *pos += len;
    return true;
}

// The current directory, read into memory sized from what the system reports.
// Empty when it cannot be read (the dump then goes to the current drive's root).
bool read_current_directory(PageBuffer* dir) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        const DWORD needed = GetCurrentDirectoryW(0, nullptr);  // units, zero included
        if (needed == 0) return false;
        PageBuffer buffer(needed + 1);
        if (!buffer.data) return false;
        const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(buffer.units), buffer.data);
        if (n == 0) return false;
        if (n < buffer.units) {  // it did not change between the two calls
            std::swap(dir->data, buffer.data);
            std::swap(dir->units, buffer.units);
            return true;
        }
    }
    return false;
}

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE, PMINIDUMP_EXCEPTION_INFORMATION,
                                          PMINIDUMP_USER_STREAM_INFORMATION, PMINIDUMP_CALLBACK_INFORMATION);

// Writes the dump; 0 on success, otherwise the error (the file is removed).
DWORD write_dump(const wchar_t* path, EXCEPTION_POINTERS* info) {
    UniqueHandle file(CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;

    DWORD error = 0;
    HMODULE dbghelp = load_system_library(L"dbghelp.dll");
    auto write = dbghelp ? reinterpret_cast<MiniDumpWriteDumpFn>(
                               reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")))
                         : nullptr;
    if (!write) {
        error = GetLastError() ? GetLastError() : ERROR_PROC_NOT_FOUND;
    } else {
        MINIDUMP_EXCEPTION_INFORMATION exception{};
        exception.ThreadId = GetCurrentThreadId();
        exception.ExceptionPointers = info;
        exception.ClientPointers = TRUE;
        if (!write(GetCurrentProcess(), GetCurrentProcessId(), file.get(), MiniDumpNormal,
                   info ? &exception : nullptr, nullptr, nullptr))
            error = GetLastError() ? GetLastError() : ERROR_GEN_FAILURE;
    }
    file.reset();
    if (error) DeleteFileW(path);
    return error;
}

void end_process(const wchar_t* message) {
    const wchar_t* text = message ? message : L"I'm so sorry, but the program crashed.";
    if (unattended()) {
        // Nobody can dismiss a box: the log says it, and the run fails.
        std::string line = wide_to_utf8(text);
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
        ZLOG_CRITICAL("message box not shown (unattended run): [Error] %s", line);
        TerminateProcess(GetCurrentProcess(), kExitFailed);
    }
    FatalAppExitW(0, text);
    TerminateProcess(GetCurrentProcess(), 3);
}

// std::terminate: log what escaped, then the crash report of this place.
[[noreturn]] void terminate_to_crash_report() {
    try {
        if (std::exception_ptr escaped = std::current_exception()) std::rethrow_exception(escaped);
        ZLOG_CRITICAL("std::terminate called without an exception");
    } catch (const Poco::Exception& exc) {
        ZLOG_CRITICAL("unhandled exception: %s", exc.displayText());
    } catch (const std::exception& exc) {
        ZLOG_CRITICAL("unhandled exception: %s", exc.what());
    } catch (...) {
        ZLOG_CRITICAL("unhandled exception of unknown type");
    }
    CONTEXT context{};
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record{};
    record.ExceptionCode = kTerminateExceptionCode;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = reinterpret_cast<void*>(&terminate_to_crash_report);
    EXCEPTION_POINTERS pointers{&record, &context};
    crash_dump_filter(&pointers);
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;) Sleep(INFINITE);
}

}  // namespace

bool format_dump_path(wchar_t* out, std::size_t units, const wchar_t* dir, const SYSTEMTIME& time) {
    if (!out || units == 0) return false;
    wchar_t name[48];
    wsprintfW(name, L"\\%04d%02d%02d_%02d%02d%02d.dmp", time.wYear, time.wMonth, time.wDay, time.wHour,
              time.wMinute, time.wSecond);
    std::size_t pos = 0;
    out[0] = L'\0';
    if (!append(out, units, &pos, dir ? dir : L"") || !append(out, units, &pos, name)) {
        out[0] = L'\0';
        return false;
    }
    return true;
}

bool format_crash_message(wchar_t* out, std::size_t units, const wchar_t* dump_path, unsigned long error) {
    if (!out || units == 0) return false;
    std::size_t pos = 0;
    out[0] = L'\0';
    bool ok = g_crash_text[0] ? append(out, units, &pos, g_crash_text) && append(out, units, &pos, L"\r\n")
                              : append(out, units, &pos, kCrashText);
    if (dump_path) {
        ok = ok && append(out, units, &pos, L"dump file : ") && append(out, units, &pos, dump_path);
    } else {
        wchar_t reason[64];
        wsprintfW(reason, L"no dump file was written (error %lu)", error);
        ok = ok && append(out, units, &pos, reason);
    }
    if (!ok) out[0] = L'\0';
    return ok;
}

long __stdcall crash_dump_filter(EXCEPTION_POINTERS* info) {
    const DWORD self = GetCurrentThreadId();
    DWORD owner = 0;
    if (!g_filter_thread.compare_exchange_strong(owner, self)) {
        // A crash inside the filter ends the process at once; a crash on
        // another thread waits: the first one ends the process.
        if (owner == self) TerminateProcess(GetCurrentProcess(), 3);
        for (;;) Sleep(INFINITE);
    }

    SYSTEMTIME time{};
    GetLocalTime(&time);
    PageBuffer dir(1);
    if (!read_current_directory(&dir) && dir.data) dir.data[0] = L'\0';

    const std::size_t path_units = (dir.data ? wcslen(dir.data) : 0) + 48;
    PageBuffer path(path_units);
    DWORD error = ERROR_NOT_ENOUGH_MEMORY;
    bool written = false;
    if (path.data && format_dump_path(path.data, path.units, dir.data ? dir.data : L"", time)) {
        error = write_dump(path.data, info);
        written = error == 0;
    }

    PageBuffer message(path_units + 128);
    if (message.data && format_crash_message(message.data, message.units, written ? path.data : nullptr, error))
        end_process(message.data);
    end_process(nullptr);
    return EXCEPTION_EXECUTE_HANDLER;
}

void set_crash_text(const wchar_t* text) {
    if (!text) text = L"";
    lstrcpynW(g_crash_text, text, static_cast<int>(sizeof g_crash_text / sizeof g_crash_text[0]));
}

void install_crash_handler(bool enable) {
    if (!enable) return;
    SetUnhandledExceptionFilter(&crash_dump_filter);
    std::set_terminate(&terminate_to_crash_report);
}

}  // namespace zep
