#pragma once
// The language of the window and of the installer's own texts: chosen once,
// before the window is made, from the skin's string files (skin_strings.h).
// A skin without string files has no language: every text stays as the
// layout writes it and the built-in texts are used.
#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace ui {

struct SkinLanguage {
    std::string tag;                     // the chosen file's tag; "" without string files
    bool rtl = false;                    // the window is mirrored, boxes read right to left
    std::vector<std::string> available;  // the tags of the skin's string files, in archive order
    std::vector<std::string> names;      // their languages' own names ("Deutsch"), or the tags
    // The chosen language's strings over the default language's ({product}
    // and \n already expanded).
    std::map<std::string, std::string> strings;
};

// Reads the skin archive's lang/*.xml (a file that does not parse is logged
// and left out) and chooses: `forced` (a product's language) when the skin
// has it, else the user's UI language `user`, else English. `product` is the
// product's name for {product}.
void select_skin_language(const std::string& forced, const std::string& user, const std::string& product);
const SkinLanguage& skin_language();
// The string `key` of the chosen language, or nullptr.
const std::string* skin_string(const std::string& key);
// The string `key`, or `fallback` when no string file gives it.
std::string skin_text(const std::string& key, const std::string& fallback);
// The user's UI language as a tag ("de-DE"), from GetUserDefaultUILanguage.
std::string user_ui_language();
// MB_RTLREADING | MB_RIGHT for a right-to-left language, else 0.
UINT box_direction_flags();

}  // namespace ui
