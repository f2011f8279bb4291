// Poco headers come before <windows.h>.
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include "app/crash_dump.h"
#include "app/zep_installer.h"
#include "base/system_library.h"
#include "toolkit/skin_archive.h"

#include <shellapi.h>
#include <windows.h>

#include <exception>
#include <memory>

namespace {
struct LocalFreeDeleter {
    void operator()(LPWSTR* p) const { LocalFree(p); }
};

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
    // First of all: no DLL from the current or the program's folder in place
    // of a system one.
    zep::restrict_dll_search();
    zep::install_crash_handler(true);
    ui::set_instance(instance);
    ui::set_resource_instance(instance);

    Poco::AutoPtr<ZepInstaller> app(new ZepInstaller);
    int argc = 0;
    std::unique_ptr<LPWSTR, LocalFreeDeleter> argv(CommandLineToArgvW(GetCommandLineW(), &argc));
    try {
        if (argv)
            app->init(argc, argv.get());
        else
            app->init(std::vector<std::string>{"setup.exe"});
        return app->run();
    } catch (const Poco::Exception& exc) {
        return report_start_failure(*app, &exc, nullptr);
    } catch (const std::exception& exc) {
        return report_start_failure(*app, nullptr, exc.what());
    }
}
