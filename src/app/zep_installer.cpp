// Poco headers come before <windows.h>.
#include "app/zep_installer.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/FormattingChannel.h>
#include <Poco/LoggingFactory.h>
#include <Poco/Path.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Util/Option.h>
#include <Poco/Util/OptionCallback.h>
#include <Poco/Util/OptionSet.h>

#include "app/crash_dump.h"
#include "app/instance_guard.h"
#include "app/script_resources.h"
#include "base/fail_safe_channel.h"
#include "base/resource_store.h"
#include "base/run_state.h"
#include "base/shared_file_channel.h"
#include "base/scramble.h"
#include "base/zlog.h"
#include "extension/extension_libs_table.h"
#include "install_mode/install_mode.h"
#include "install_mode/install_ui.h"
#include "base/text.h"
#include "script/lua_script_engine.h"
#include "toolkit/skin_archive.h"
#include "toolkit/skin_language.h"

#include <windows.h>

#include <cctype>
#include <cstdint>

namespace {

// Used by main when global_install_guid is empty. Installers that rely on it share one mutex name,
// so they shut each other out even when their products differ.
const char* const kDefaultGuardName = "Zep_Guid{E821A8BD-4963-4DD5-B3F8-AEF6475D1827}";
const char* const kWindowClass = "ZepInstallWindow";

// Passed on as a function, so the logger is fetched only when called; that needs a living
// Application.
Poco::Logger& application_logger() { return Poco::Util::Application::instance().logger(); }

// Nobody watches when the scripts say so (the standard switches) or the run
// is silent: from then on no box is shown.
void refresh_unattended() {
    if (zep::get_global_bool("global_unattended") || zep::get_global_bool("global_silent_install"))
        zep::set_unattended(true);
}

// The code the run ends with: the scripts' own (global_exit_code), else 3010
// when a file in use is replaced at the next start, else 0.
int run_exit_code() {
    const std::int64_t code = zep::get_global_int64("global_exit_code", 0);
    if (code == 0 && zep::restart_needed()) return zep::kExitRestartNeeded;
    if (code < INT32_MIN || code > INT32_MAX) return zep::kExitFailed;
    return static_cast<int>(code);
}

bool is_failure(int code) { return code != zep::kExitDone && code != zep::kExitRestartNeeded; }

// The scripts ended the run before it started (a malformed switch, a newer
// version installed): its code, or 0 when they did not.
int stopped_by_scripts(const char* where) {
    const int code = run_exit_code();
    if (!is_failure(code)) return 0;
    ZLOG_CRITICAL("the run stops %s with exit code %d: %s", std::string(where), code,
                  zep::get_global_string("global_failure_text"));
    return code;
}

int end_run(int code) {
    ZLOG_INFO("exit code %d", code);
    return code;
}

}  // namespace

bool log_file_switch(const std::string& argument, std::string* path) {
    if (argument.size() < 5) return false;
    std::string head = argument.substr(0, 5);
    for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (head != "/log=") return false;
    std::string value = argument.substr(5);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    if (value.empty()) return false;
    *path = value;
    return true;
}

// Cuts the prefix off; the rest must be the key alone or the key followed by '=' or ':'.
// "/log_enable=1" leaves "log_enable=1" with '=' at index 10 and matches; "--log_enabled" has 'd'
// there and does not. Case counts, and the value is not read.
bool is_log_enable_switch(const std::string& argument) {
    std::string name;
    if (argument.compare(0, 2, "--") == 0)
        name = argument.substr(2);
    else if (argument.compare(0, 1, "/") == 0)
        name = argument.substr(1);
    else
        return false;
    const std::string key = "log_enable";
    if (name.compare(0, key.size(), key) != 0) return false;
    return name.size() == key.size() || name[key.size()] == '=' || name[key.size()] == ':';
}

ZepInstaller::ZepInstaller() {
    zep::set_app_logger_source(&application_logger);
    // Poco then leaves the arguments unparsed, so an unknown switch raises no error.
    stopOptionsProcessing();
}

// Runs before the base destructor, so the log source is gone before the Application itself is torn
// down.
ZepInstaller::~ZepInstaller() { zep::set_app_logger_source(nullptr); }

void ZepInstaller::initialize(Poco::Util::Application& self) {
    Poco::Path dir(config().getString("application.dir"));
    dir.makeAbsolute();
    Poco::Path file(dir, Poco::Path(config().getString("application.baseName")));
    file.setExtension("json");
    if (Poco::File(file).exists()) loadConfiguration(file.toString(), 0);

    Poco::Util::Application::initialize(self);

    // Option processing is stopped, so the switches are looked for here.
    for (const std::string& argument : argv()) {
        if (is_log_enable_switch(argument)) {
            handle_log_enable("log_enable", "");
            break;
        }
    }
    std::string log_path;
    for (const std::string& argument : argv()) {
        if (log_file_switch(argument, &log_path)) log_to_file(log_path);
    }

    // Configured file channels share their file with the run's other
    // processes (an uninstaller and the copy it waits for).
    zep::SharedFileChannel::share_configured_file_channels();

    // From here on a channel that cannot write is set aside instead of
    // failing the run (a log file beside an installer on a read-only medium).
    zep::make_logging_fail_safe();

    zep::register_extensions();
}

void ZepInstaller::defineOptions(Poco::Util::OptionSet& options) {
    options.addOption(Poco::Util::Option("log_enable", "log_enable", "log enable")
                          .required(false)
                          .repeatable(false)
                          .argument("log_enable", false)
                          .callback(Poco::Util::OptionCallback<ZepInstaller>(this, &ZepInstaller::handle_log_enable)));
    options.addOption(Poco::Util::Option("debug", "debug", "debug")
                          .required(false)
                          .repeatable(false)
                          .argument("debug", false)
                          .callback(Poco::Util::OptionCallback<ZepInstaller>(this, &ZepInstaller::handle_debug)));
}

void ZepInstaller::handle_log_enable(const std::string&, const std::string&) {
    Poco::Path dir(config().getString("application.dir"));
    dir.makeAbsolute();
    dir.pushDirectory("logs");
    Poco::Path file(dir, config().getString("application.baseName"));
    file.setExtension("log");
    log_to_file(file.toString());
}

void ZepInstaller::log_to_file(const std::string& path) {
    Poco::Path file;
    try {
        file = Poco::Path(path, Poco::Path::PATH_WINDOWS);
        file.makeAbsolute();
        Poco::File(file.parent()).createDirectories();
    } catch (const Poco::Exception& e) {
        // A folder that cannot be written (a CD, a read-only share): the
        // installation runs without the file log.
        OutputDebugStringA(("no file log: " + e.displayText() + "\n").c_str());
        return;
    }

    // %O: the source file name without directories.
    Poco::AutoPtr<Poco::PatternFormatter> formatter(
        new Poco::PatternFormatter("[%H-%M-%S:%p:%T(%I):%O(%u):%s]  %t"));
    formatter->setProperty("times", "local");
    // Shared with the other processes of the run: an uninstaller's copy
    // writes into the same file.
    Poco::AutoPtr<Poco::Channel> channel(new zep::SharedFileChannel(file.toString()));
    Poco::AutoPtr<Poco::FormattingChannel> formatting(new Poco::FormattingChannel(formatter, channel));
    formatting->setProperty("times", "local");
    Poco::Logger::get("Application");
    Poco::Logger::setChannel("Application", formatting);
}

void ZepInstaller::handle_debug(const std::string&, const std::string&) {
    MessageBoxW(nullptr, L"\u51c6\u5907\u5b89\u88c5\uff0c\u8bf7\u7528vs\u9644\u8fd1\u8fdb\u7a0b\u8c03\u8bd5!",
                L"\u63d0\u793a", MB_OK);
    debug_ = true;
}

bool ZepInstaller::load_scripts() {
    // The packer's prelude (the product's identity and the payload manifest;
    // the script library when the stub did not carry it) runs before the
    // product's own scripts; an installer packed without one has none.
    // After each chunk the run knows whether anybody watches, so that an
    // error in the next one shows no box in an unattended run.
    if (zep::has_script_resource("SCRIPT", "PRELUDE") && !zep::run_script_resource("SCRIPT", "PRELUDE")) {
        ZLOG_CRITICAL("error exec script file %s", "PRELUDE");
    }
    refresh_unattended();
    if (!zep::run_script_resource("SCRIPT", "AUTO_SCRIPT")) {
        ZLOG_CRITICAL("error exec script file %s", "AUTO_SCRIPT");
    }
    refresh_unattended();
    if (!zep::run_script_resource("SCRIPT", "CONFIGURE")) {
        ZLOG_CRITICAL("error exec script file %s", "CONFIGURE");
        return false;
    }
    refresh_unattended();
    if (!zep::run_script_resource("SCRIPT", "COMMON")) {
        ZLOG_CRITICAL("error exec script file %s", "COMMON");
        return false;
    }
    refresh_unattended();
    if (!zep::run_script_resource("SCRIPT", "EXECUTE")) {
        ZLOG_CRITICAL("error exec script file %s", "EXECUTE");
        return false;
    }
    refresh_unattended();
    return true;
}

bool ZepInstaller::load_ui_resource() {
    const std::uint8_t* data = nullptr;
    std::uint32_t size = 0;
    // A size of 0 fails like a missing resource, so the toolkit is not handed an empty archive.
    if (!zep::load_resource_head("ZIPRES", "UI", zep::kScrambleHeadLength, &data, &size) || !data || size == 0) {
        ZLOG_CRITICAL("error load ui resources from resource,                          resource type : %s, "
                      "resource name : %s",
                      "UI", "ZIPRES");
        return false;
    }
    ui::set_resource_archive(data, size);
    ZLOG_CRITICAL("surccess load ui resource ");
    return true;
}

int ZepInstaller::main(const std::vector<std::string>&) {
    ZLOG_INFO("Init script resource start");
    if (!load_scripts()) {
        refresh_unattended();
        const int stopped = stopped_by_scripts("while its scripts load");
        return end_run(stopped ? stopped : zep::kExitFailed);
    }
    ZLOG_INFO("Init script resource finished");
    if (const int stopped = stopped_by_scripts("before it starts")) return end_run(stopped);

    std::string guard_name = zep::get_global_string("global_install_guid");
    if (guard_name.empty()) guard_name = kDefaultGuardName;
    zep::InstanceGuard guard{guard_name, kWindowClass, ""};
    if (guard.is_another_running()) {
        // The box speaks the window's language when the skin can be read.
        if (load_ui_resource()) zep::choose_window_language();
        zep::message_box(zep::utf8_to_wide(ui::skin_text("another_running",
                                                         "Another Install application is running,please wait.")),
                         zep::utf8_to_wide(ui::skin_text("another_running_caption", "Info")),
                         MB_OK | ui::box_direction_flags());
        if (!zep::unattended()) guard.activate_other();
        ZLOG_INFO("Anothor setup is running!");
        return end_run(zep::kExitAnotherRunning);
    }

    ZLOG_INFO("Init UI resource start");
    if (!load_ui_resource()) return end_run(zep::kExitFailed);
    ZLOG_INFO("Init UI resource finished");
    zep::choose_window_language();
    if (const std::string* crash = ui::skin_string("crash")) zep::set_crash_text(zep::utf8_to_wide(*crash).c_str());

    zep::call_script_function("install_init");
    refresh_unattended();
    if (const int stopped = stopped_by_scripts("after install_init")) return end_run(stopped);

    if (zep::get_global_bool("global_silent_install")) {
        ZLOG_INFO("silent install start");
        zep::run_silent_install();
        ZLOG_INFO("silent install finished");
    } else {
        ZLOG_INFO("ui install start");
        zep::run_ui_install();
        ZLOG_INFO("ui install finished");
    }
    return end_run(run_exit_code());
}
