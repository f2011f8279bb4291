// Poco headers come before <windows.h>.
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include "app/command_line.h"
#include "app/crash_dump.h"
#include "app/zep_installer.h"
#include "base/system_library.h"
#include "toolkit/skin_archive.h"

#include <windows.h>

#include <exception>
#include <string>
#include <vector>

namespace {

// Runs before every other static initialiser of the program (POCO's and the
// script engine's included): no DLL from the current or the program's folder
// in place of a system one from here on.
struct ProgramStart {
    ProgramStart() { zep::restrict_dll_search(); }
};
__attribute__((init_priority(101))) ProgramStart program_start;

std::wstring module_path() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return {};
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        if (path.size() >= 32768) return {};
        path.resize(path.size() * 2);
    }
}

// An exception out of init or initialize (run calls initialize outside its
// own guard): logged, and the run ends with EXIT_CONFIG.
int report_start_failure(Poco::Util::Application& app, const Poco::Exception* poco, const char* text) {
    Poco::Logger& logger = app.logger();
    if (poco)
        logger.log(*poco);
    else
        logger.error(text ? text : "unknown exception during start");
    return Poco::Util::Application::EXIT_CONFIG;
}
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
    // The DLL search is restricted already (see ProgramStart above).
    zep::install_crash_handler(true);
    ui::set_instance(instance);
    ui::set_resource_instance(instance);

    Poco::AutoPtr<ZepInstaller> app(new ZepInstaller);
    const wchar_t* command_line = GetCommandLineW();
    std::vector<std::wstring> args =
        zep::split_command_line(command_line, command_line && *command_line ? std::wstring() : module_path());
    std::vector<wchar_t*> argv;
    for (std::wstring& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    try {
        app->init(static_cast<int>(args.size()), argv.data());
        return app->run();
    } catch (const Poco::Exception& exc) {
        return report_start_failure(*app, &exc, nullptr);
    } catch (const std::exception& exc) {
        return report_start_failure(*app, nullptr, exc.what());
    }
}
