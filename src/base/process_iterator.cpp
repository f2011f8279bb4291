/*
 * Walks a process snapshot one entry at a time, reusing a single entry buffer. next_match()
 * advances and asks the virtual accepts_current() about each entry, so the named iterator only
 * adds its name test to the base class's filter test.
 */
#include "base/process_iterator.h"

#include "base/text.h"
#include "base/zlog.h"

#include <cstring>
#include <cwchar>

namespace Poco {

ProcessIterator::ProcessIterator(const ProcessFilter* filter)
    : snapshot_(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0)), filter_(filter) {
    std::memset(&entry_, 0, sizeof(entry_));
    if (!snapshot_) ZLOG_CRITICAL("process snapshot failed, error %u", static_cast<unsigned>(GetLastError()));
}

const PROCESSENTRY32W* ProcessIterator::next_match() {
    if (!snapshot_) return nullptr;
    for (;;) {
        std::memset(&entry_, 0, sizeof(entry_));
        // Process32FirstW fails unless the size is set beforehand. Clearing the buffer also
        // overwrites the entry that the previous call returned.
        entry_.dwSize = sizeof(PROCESSENTRY32W);
        BOOL ok;
        if (!started_) {
            started_ = true;
            ok = Process32FirstW(snapshot_.get(), &entry_);
        } else {
            ok = Process32NextW(snapshot_.get(), &entry_);
        }
        // An error ends the walk just as the end of the list does.
        if (!ok) {
            snapshot_.reset();  // exhausted: later calls yield nothing
            return nullptr;
        }
        if (accepts_current()) return &entry_;
    }
}

bool ProcessIterator::accepts_current() const { return filter_ == nullptr || filter_->accepts(entry_); }

NamedProcessIterator::NamedProcessIterator(const std::string& name, const ProcessFilter* filter)
    : ProcessIterator(filter), name_(name), wide_name_(zep::utf8_to_wide(name)) {}

bool NamedProcessIterator::accepts_current() const {
    const PROCESSENTRY32W& entry = current();
    // szExeFile is a fixed array: compare within it even if it lacks its terminator.
    const std::size_t length = wcsnlen(entry.szExeFile, MAX_PATH);
    const std::wstring exe(entry.szExeFile, length);
    // The name is tested first, so the filter sees only entries whose name matches.
    return _wcsicmp(exe.c_str(), wide_name_.c_str()) == 0 && ProcessIterator::accepts_current();
}

}  // namespace Poco
