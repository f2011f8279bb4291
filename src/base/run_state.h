#pragma once
// What the whole run knows about itself, beyond the scripts' globals:
//
// - unattended: nobody watches the screen (a silent run, or a deployment
//   tool's switch). No message box may be shown then: each one is written to
//   the log with its caption and text instead, and answered with its default
//   button. Set from the scripts' globals after each script chunk.
// - restart needed: a file in use was left to be replaced at the next start;
//   a run that otherwise succeeded ends with exit code 3010.
//
// Both are atomics: the crash handler and the script error handler read them
// without the engine lock.
#include <string>

namespace zep {

// Exit codes of the installer and the uninstaller.
constexpr int kExitDone = 0;
constexpr int kExitScriptError = 1;
constexpr int kExitCancelled = 1602;
constexpr int kExitFailed = 1603;
constexpr int kExitAnotherRunning = 1618;
constexpr int kExitNewerInstalled = 1638;
constexpr int kExitRestartNeeded = 3010;

void set_unattended(bool unattended);
bool unattended();

void set_restart_needed();
bool restart_needed();

// Whether the payload writer may leave a file in use to be replaced at the
// next start (global_replace_in_use_at_restart, read by lua_uncompress);
// otherwise such a file fails the extraction.
void set_replace_in_use_at_restart(bool allowed);
bool replace_in_use_at_restart();

// The user asked to cancel the installation (the window's close button,
// answered Yes): the payload writer stops at its next file or piece, and the
// run ends with 1602 once what was done is rolled back.
void request_cancel();
bool cancel_requested();
// Forgets a cancel (another installation in the same process: tests).
void clear_cancel_request();

// The payload writer's journal (UTF-8 path of a file; empty: none): before
// each step that changes the disk it appends a line naming what it changes,
// and an existing file it replaces is first moved aside beside the journal.
// Set by lua_uncompress from global_payload_journal.
void set_payload_journal(const std::string& path);
std::string payload_journal();

// A message box, or in an unattended run its log record; returns the button
// pressed (the default button when not shown). `style` as for MessageBoxW;
// in a right-to-left language the box also reads right to left.
int message_box(const std::wstring& text, const std::wstring& caption, unsigned style);

// Boxes read right to left (MB_RTLREADING | MB_RIGHT): set with the window's
// language, so that the scripts' boxes follow it too.
void set_boxes_right_to_left(bool rtl);
unsigned box_direction_style();

// The button a box of `style` answers with when nobody presses one.
int default_button(unsigned style);

}  // namespace zep
