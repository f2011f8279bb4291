#pragma once
#include <Poco/Util/Application.h>

#include <string>
#include <vector>

// The installer application: runs the embedded scripts, guards against a
// second installer of the same product, loads the skin and hands over to the
// silent install or the install window.
class ZepInstaller : public Poco::Util::Application {
public:
    ZepInstaller();
    ~ZepInstaller() override;

    // Runs AUTO_SCRIPT, CONFIGURE, COMMON and EXECUTE in this order.
    bool load_scripts();
    // Hands the skin archive to the window toolkit.
    bool load_ui_resource();

protected:
    void initialize(Poco::Util::Application& self) override;
    void defineOptions(Poco::Util::OptionSet& options) override;
    int main(const std::vector<std::string>& args) override;

private:
    void handle_log_enable(const std::string& name, const std::string& value);
    void handle_debug(const std::string& name, const std::string& value);
    // Sends the application log to `path` (its folder made when missing),
    // opened for each record, so other processes can write there too.
    void log_to_file(const std::string& path);

    bool debug_ = false;
};

// Whether a command-line argument asks for the built-in file log
// ("/log_enable" or "--log_enable", optionally with "=value" or ":value").
bool is_log_enable_switch(const std::string& argument);

// Whether an argument is "/LOG=file" (any case; the file may be quoted, not
// empty), and the file.
bool log_file_switch(const std::string& argument, std::string* path);
