// Poco headers come before <windows.h>.
#include <Poco/AutoPtr.h>
#include <Poco/Exception.h>

#include "app/crash_dump.h"
#include "app/zep_installer.h"
#include "toolkit/skin_archive.h"

#include <shellapi.h>
#include <windows.h>

#include <memory>

namespace {
struct LocalFreeDeleter {
    void operator()(LPWSTR* p) const { LocalFree(p); }
};
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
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
    } catch (Poco::Exception& exc) {
        app->logger().log(exc);
        return Poco::Util::Application::EXIT_CONFIG;
    }
    return app->run();
}
