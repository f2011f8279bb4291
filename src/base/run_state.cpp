#include "base/run_state.h"

#include <atomic>
#include <mutex>

#include "base/text.h"
#include "base/zlog.h"

#include <windows.h>

namespace zep {

namespace {

std::atomic<bool> g_unattended{false};
std::atomic<bool> g_restart_needed{false};
std::atomic<bool> g_replace_at_restart{false};
std::atomic<bool> g_cancel_requested{false};
std::mutex g_journal_mutex;
std::string g_payload_journal;

}  // namespace

void set_unattended(bool value) {
    if (value && !g_unattended.exchange(true)) ZLOG_INFO("unattended run: no message box is shown");
    if (!value) g_unattended = false;
}

bool unattended() { return g_unattended; }

void set_restart_needed() { g_restart_needed = true; }

bool restart_needed() { return g_restart_needed; }

void set_replace_in_use_at_restart(bool allowed) { g_replace_at_restart = allowed; }

bool replace_in_use_at_restart() { return g_replace_at_restart; }

void request_cancel() {
    if (!g_cancel_requested.exchange(true)) ZLOG_INFO("the user cancelled the installation");
}

bool cancel_requested() { return g_cancel_requested; }

void clear_cancel_request() { g_cancel_requested = false; }

void set_payload_journal(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_journal_mutex);
    g_payload_journal = path;
}

std::string payload_journal() {
    std::lock_guard<std::mutex> lock(g_journal_mutex);
    return g_payload_journal;
}

int default_button(unsigned style) {
    const unsigned buttons = style & MB_TYPEMASK;
    const unsigned which = (style & MB_DEFMASK) >> 8;  // 0: the first, 1: the second, 2: the third
    static const int kButtons[][3] = {
        {IDOK, IDOK, IDOK},                 // MB_OK
        {IDOK, IDCANCEL, IDOK},             // MB_OKCANCEL
        {IDABORT, IDRETRY, IDIGNORE},       // MB_ABORTRETRYIGNORE
        {IDYES, IDNO, IDCANCEL},            // MB_YESNOCANCEL
        {IDYES, IDNO, IDYES},               // MB_YESNO
        {IDRETRY, IDCANCEL, IDRETRY},       // MB_RETRYCANCEL
        {IDCANCEL, IDTRYAGAIN, IDCONTINUE}, // MB_CANCELTRYCONTINUE
    };
    if (buttons > 6) return IDOK;
    return kButtons[buttons][which > 2 ? 0 : which];
}

namespace {
std::atomic<bool> g_boxes_rtl{false};
}  // namespace

void set_boxes_right_to_left(bool rtl) { g_boxes_rtl = rtl; }

unsigned box_direction_style() { return g_boxes_rtl ? (MB_RTLREADING | MB_RIGHT) : 0u; }

int message_box(const std::wstring& text, const std::wstring& caption, unsigned style) {
    style |= box_direction_style();
    if (unattended()) {
        const int answer = default_button(style);
        ZLOG_CRITICAL("message box not shown (unattended run), answered %d: [%s] %s", answer, wide_to_utf8(caption),
                      wide_to_utf8(text));
        return answer;
    }
    return MessageBoxW(nullptr, text.c_str(), caption.c_str(), style);
}

}  // namespace zep
