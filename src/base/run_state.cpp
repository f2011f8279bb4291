#include "base/run_state.h"

#include <atomic>

#include "base/text.h"
#include "base/zlog.h"

#include <windows.h>

namespace zep {

namespace {

std::atomic<bool> g_unattended{false};
std::atomic<bool> g_restart_needed{false};
std::atomic<bool> g_replace_at_restart{false};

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

int message_box(const std::wstring& text, const std::wstring& caption, unsigned style) {
    if (unattended()) {
        const int answer = default_button(style);
        ZLOG_CRITICAL("message box not shown (unattended run), answered %d: [%s] %s", answer, wide_to_utf8(caption),
                      wide_to_utf8(text));
        return answer;
    }
    return MessageBoxW(nullptr, text.c_str(), caption.c_str(), style);
}

}  // namespace zep
