// libFuzzer target of the portable skin code: the zip reader and the layout
// parser. Built and run on the host by run_fuzz.sh (not part of the test run).
// An input starting with "PK" is taken as a skin archive, anything else as a
// layout file (which may include itself as "a.xml").
#include <cstddef>
#include <cstdint>
#include <string>

#include "toolkit/layout.h"
#include "toolkit/text_markup.h"
#include "toolkit/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (size >= 2 && data[0] == 'P' && data[1] == 'K') {
        ui::ZipReader zip;
        if (!zip.open(data, size)) return 0;
        std::string out;
        for (const std::string& name : zip.names()) zip.read(name, out);
        ui::SkinFiles files;
        files.read = [&zip](const std::string& path, std::string& text, std::string& error) {
            return zip.read(path, text, &error);
        };
        files.exists = [&zip](const std::string& path) { return zip.contains(path); };
        ui::parse_layout(files, "layout/install_ui.xml");
        return 0;
    }
    ui::SkinFiles files;
    files.read = [&input](const std::string&, std::string& text, std::string&) {
        text = input;
        return true;
    };
    files.exists = [](const std::string&) { return true; };
    ui::Layout layout = ui::parse_layout(files, "layout/install_ui.xml");
    if (layout.root) ui::parse_markup(layout.root->text);
    return 0;
}
