/*
 * Opens a skin archive in memory, parses its layout and compares the strings the layout names with
 * the language files beside it. check_skin goes from archive to layout entry to parse and returns
 * at the first step that fails, since each step needs the one before. check_strings runs last, on
 * a layout that loaded. Both add to one SkinFindings, and skin_message puts the label in front of
 * most of its lines.
 */
#include "pack/product/skin_check.h"

#include <map>
#include <set>

#include "toolkit/layout.h"
#include "toolkit/skin_strings.h"
#include "toolkit/zip_reader.h"

namespace zep::pack {

const char* const kSkinLayoutPath = "layout/install_ui.xml";

namespace {

// "skin/" + "layout/install_ui.xml:3: ..." reads as the product file it is;
// "skin.zip: layout/install_ui.xml:3: ..." names the entry in the archive.
std::string skin_message(const std::string& label, const std::string& text) {
  const std::size_t colon = text.find(':');
  // The label is joined directly only when it ends in '/' and the text opens with a path, that is,
  // when a colon comes before the first space. "has no lang/en.xml: a string..." has its space
  // first, so it becomes "skin/: has no lang/en.xml: ...". Text with a colon and no space also
  // passes, because npos is larger than any position.
  if (!label.empty() && label.back() == '/' && colon != std::string::npos && colon < text.find(' ')) return label + text;
  return label + ": " + text;
}

struct StringRef {
  std::string key, where;  // where: "layout/install_ui.xml:12"
};

// Records a parent before its children and keeps repeated keys, so the first entry for a key is
// its first mention in this walk. Callers drop the repeats.
void collect_refs(const ui::ControlDesc& d, std::vector<StringRef>& refs) {
  for (const std::string* text : {&d.text, &d.tooltip, &d.userdata, &d.tipvalue})
    for (const std::string& key : ui::string_refs(*text)) refs.push_back({key, d.file + ":" + std::to_string(d.line)});
  for (const ui::ControlDesc& child : d.children) collect_refs(child, refs);
}

// The string files (lang/TAG.xml): each must parse; a string the layout names
// that a language lacks falls back to the default language (English) there.
void check_strings(const ui::ZipReader& reader, const ui::Layout& layout, const std::string& label,
                   SkinFindings& found) {
  std::vector<StringRef> refs;
  if (layout.root) collect_refs(*layout.root, refs);
  std::map<std::string, ui::StringFile> files;
  for (const std::string& entry : reader.names()) {
    const std::string tag = ui::language_of_entry(entry);
    if (tag.empty()) {
      // rfind with position 0 is a prefix test. The size and trailing slash tests leave out folder
      // entries such as "lang/" and "lang/old/"; entries outside lang/ are passed over without a
      // word.
      if (entry.rfind("lang/", 0) == 0 && entry.size() > 5 && entry.back() != '/')
        found.warnings.push_back(skin_message(label, entry + ": not a string file the window reads (lang/TAG.xml, "
                                                             "TAG such as de, pt-BR, zh-CN); it is not used"));
      continue;
    }
    std::string text, error;
    ui::StringFile file;
    // `error` comes from whichever of the two steps failed. The file then stays out of `files`, so
    // the comparison below treats its language as absent.
    if (!reader.read(entry, text, &error) || !ui::parse_string_file(text, file, error)) {
      found.problems.push_back(skin_message(label, entry + ": " + error));
      continue;
    }
    files[tag] = std::move(file);
  }
  // Without any usable string file there is no language to compare, so each key is reported once,
  // at its first mention.
  if (files.empty()) {
    std::set<std::string> named;
    for (const StringRef& r : refs)
      if (named.insert(r.key).second)
        found.warnings.push_back(skin_message(label, r.where + ": the layout names the string \"" + r.key +
                                                         "\" but the skin has no string files (lang/TAG.xml); "
                                                         "the window shows %[" + r.key + "]"));
    return;
  }
  const bool has_default = files.count("en") > 0;
  if (!has_default)
    found.warnings.push_back(skin_message(label, "has no lang/en.xml: a string a language lacks has no default, "
                                                 "and users of languages the skin lacks get its first language"));
  for (const auto& f : files) {
    // Starts afresh for each language: a key used three times in the layout gives one warning per
    // language that lacks it.
    std::set<std::string> reported;
    for (const StringRef& r : refs) {
      if (f.second.strings.count(r.key) || !reported.insert(r.key).second) continue;
      // has_default must be tested first: files["en"] would otherwise insert an empty entry into
      // the map being walked. If de lacks "ok" and en has it, de shows the English text; if en
      // itself lacks it, the window shows %[ok].
      const bool fallback = has_default && f.first != "en" && files["en"].strings.count(r.key);
      found.warnings.push_back(skin_message(
          label, "lang/" + f.first + ".xml lacks the string \"" + r.key + "\" that " + r.where + " names; " +
                     (fallback ? "language " + f.first + " shows the English one"
                               : "language " + f.first + " shows %[" + r.key + "]")));
    }
  }
}

}  // namespace

// The installer's own zip reader and layout parser do the reading, so what
// passes here opens there.
SkinFindings check_skin(const std::vector<std::uint8_t>& zip, const std::string& label) {
  SkinFindings found;
  ui::ZipReader reader;
  std::string error;
  if (!reader.open(zip.data(), zip.size(), &error)) {
    found.problems.push_back(label + ": not a zip archive setup.exe can read: " + error);
    return found;
  }
  if (!reader.contains(kSkinLayoutPath)) {
    found.problems.push_back(label + " has no " + kSkinLayoutPath + " at its root; setup.exe would open no install window");
    return found;
  }
  ui::SkinFiles files;
  // Both callbacks hold `reader` by reference, so it has to outlive `files`; it is declared
  // earlier for that to hold.
  files.read = [&](const std::string& path, std::string& out, std::string& why) { return reader.read(path, out, &why); };
  files.exists = [&](const std::string& path) { return reader.contains(path); };
  const ui::Layout layout = ui::parse_layout(files, kSkinLayoutPath);
  if (!layout.loaded) {
    // The parser's last words say why it gave up.
    const std::string why = layout.warnings.empty() ? std::string("it cannot be parsed") : layout.warnings.back();
    found.problems.push_back(skin_message(label, why + "; setup.exe would show a window without controls"));
    // The last warning already went into the problem above, so three warnings give one problem and
    // two warnings. Writing i + 1 < size() keeps an empty list from wrapping around, as size() - 1
    // would.
    for (std::size_t i = 0; i + 1 < layout.warnings.size(); ++i) found.warnings.push_back(skin_message(label, layout.warnings[i]));
    return found;
  }
  for (const auto& w : layout.warnings) found.warnings.push_back(skin_message(label, w));
  check_strings(reader, layout, label, found);
  return found;
}

}  // namespace zep::pack
