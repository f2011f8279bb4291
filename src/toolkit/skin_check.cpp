/*
 * Indexes a zip skin, test-reads its entries and parses the layout from it, gathering what it
 * finds into one report; an archive that cannot be opened ends the check early.
 */
#include "toolkit/skin_check.h"

#include "toolkit/zip_reader.h"

namespace ui {

SkinReport check_skin_archive(const void* data, std::size_t size, const std::string& layout_path) {
    SkinReport report;
    ZipReader zip;
    std::string error;
    if (!zip.open(data, size, &error)) {
        report.problems.push_back("skin archive: " + error);
        return report;
    }
    report.archive_ok = true;
    std::string bytes;
    // The bytes are thrown away: reading is the test, and a failure does not stop the loop, so
    // later entries are still tried.
    for (const std::string& name : zip.names())
        if (!zip.read(name, bytes, &error)) report.problems.push_back("skin archive: " + error);
    SkinFiles files;
    files.read = [&zip](const std::string& path, std::string& out, std::string& err) { return zip.read(path, out, &err); };
    files.exists = [&zip](const std::string& path) { return zip.contains(path); };
    const Layout layout = parse_layout(files, layout_path);
    report.layout_ok = layout.loaded && layout.root != nullptr;
    report.problems.insert(report.problems.end(), layout.warnings.begin(), layout.warnings.end());
    return report;
}

}  // namespace ui
