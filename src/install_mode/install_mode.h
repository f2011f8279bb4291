#pragma once
#include <Poco/Path.h>

#include <cstdint>
#include <string>

namespace zep {

// The silent install: hands the install folder to the scripts and calls
// before_install, install_application, before_complete (each only while no
// failure is recorded in global_exit_code), the completion window when
// global_show_completewindow is true, and after_complete, all on the calling
// thread. Always true.
bool run_silent_install();

// Whether a script (or the window) recorded a failure in global_exit_code
// (anything but 0 and 3010).
bool run_failed();
// Sets global_exit_code to `code` unless a failure is recorded already.
void set_exit_code_unless_failed(int code);

// Whether the folder in global_install_path (native_ui_install_path when that
// is empty) has the global_install_space bytes free; tells the user when not.
bool check_disk_space();

// Starts global_main_app_name inside global_install_path with
// global_start_parameter as its one argument; does not wait for it. An
// elevated installer starts it as the desktop shell's user where it can, and
// directly otherwise. A program that cannot be started is logged.
void launch_main_application();

// Shows the install window until the user closes it.
void run_ui_install();

// The install window opened on its completion page for `install_folder`;
// returns when it has closed.
void show_complete_window(const Poco::Path& install_folder);

// The pieces of the above, for the install window and the tests.

// The default install folder: the 32-bit program-files folder (the
// program-files folder when that cannot be determined) and `base_path` as a
// further component, native form, no trailing separator.
std::string default_install_folder(const std::string& base_path);

// A script global read as a 64-bit integer; `fallback` when absent or not a
// number. A number with a fraction is rounded up.
std::int64_t get_global_int64(const std::string& name, std::int64_t fallback);

// Bytes free to the calling user at `path` or, while it does not exist, at its
// nearest existing parent. False when it cannot be determined.
bool usable_space(const std::string& path, std::uint64_t* bytes);

// "The application need %0.2fMB disk space to install." for `required` bytes.
std::wstring disk_space_message(std::int64_t required);

}  // namespace zep
