#pragma once
// Walks one snapshot of the running processes and yields the entries that a
// filter accepts.
//
//   Poco::NamedProcessIterator it("setup.exe");
//   while (const PROCESSENTRY32W* entry = it.next_match()) ... entry->th32ProcessID
//
// Identifiers and names come from the one snapshot taken at construction; a
// process started later is not seen. An entry's name is the executable's file
// name without its folder.
#include "base/win_handle.h"

#include <windows.h>
#include <tlhelp32.h>

#include <string>

namespace Poco {

class ProcessFilter {
public:
    virtual bool accepts(const PROCESSENTRY32W& entry) const = 0;
    virtual ~ProcessFilter() = default;
};

// Accepts the entry of one process identifier.
class FilterProcessId : public ProcessFilter {
public:
    explicit FilterProcessId(DWORD pid) : pid_(pid) {}
    bool accepts(const PROCESSENTRY32W& entry) const override { return entry.th32ProcessID == pid_; }

private:
    DWORD pid_;
};

class ProcessIterator {
public:
    // The filter is not owned and may be null (every entry is accepted).
    explicit ProcessIterator(const ProcessFilter* filter = nullptr);
    virtual ~ProcessIterator() = default;
    ProcessIterator(const ProcessIterator&) = delete;
    ProcessIterator& operator=(const ProcessIterator&) = delete;

    // The next accepted entry, or null when the snapshot is exhausted (or
    // could not be taken). The entry stays valid until the next call.
    const PROCESSENTRY32W* next_match();

    // False when the snapshot could not be taken (the walk yields nothing).
    bool has_snapshot() const { return static_cast<bool>(snapshot_); }

protected:
    virtual bool accepts_current() const;
    const PROCESSENTRY32W& current() const { return entry_; }

private:
    zep::UniqueHandle snapshot_;  // INVALID_HANDLE_VALUE when the snapshot failed: never closed
    bool started_ = false;
    PROCESSENTRY32W entry_;
    const ProcessFilter* filter_;
};

// Accepts the entries whose executable name equals `name` ignoring case (and
// that the filter accepts, when there is one).
class NamedProcessIterator : public ProcessIterator {
public:
    explicit NamedProcessIterator(const std::string& name, const ProcessFilter* filter = nullptr);

protected:
    bool accepts_current() const override;

private:
    std::string name_;         // UTF-8, as given
    std::wstring wide_name_;   // for the comparison
};

}  // namespace Poco
