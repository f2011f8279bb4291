#pragma once
// A skin's texts per language. Portable (std only): the packer checks string
// files with the same code.
//
// A text attribute of the layout (text, tooltip, userdata, tipvalue) names a
// string with %[key] (letters, digits, '_', '.', '-'); the rest of the text
// stays as written, so a layout without %[...] reads exactly as before. The
// strings of a language are the skin entry lang/TAG.xml:
//
//   <Strings language="de" name="Deutsch">          direction="rtl" optional
//     <String name="welcome_title" value="Willkommen bei {product}"/>
//   </Strings>
//
// In a value, {product} is the product's name; "\n" in a value is a line
// break. TAG is a language tag as Windows and BCP 47 write it: "de", "pt-BR",
// "zh-CN", "zh-TW". The English file (lang/en.xml) is the default: a string
// another language lacks comes from it.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ui {

struct StringFile {
    std::string language;  // the tag of the file name
    std::string display_name;
    bool rtl = false;
    std::map<std::string, std::string> strings;
};

// Parses a string file (XML as above). false with `error` ("line N: ...").
bool parse_string_file(const std::string& text, StringFile& out, std::string& error);

// "pt_br" -> "pt-BR", "ZH-hans" -> "zh-Hans"; an empty text stays empty.
std::string normalize_language_tag(const std::string& tag);
// "pt-BR" -> "pt".
std::string base_language(const std::string& tag);
// Arabic, Hebrew, Persian, Urdu (and their regional forms).
bool is_rtl_language(const std::string& tag);
// "lang/de.xml" -> "de"; "" for any other entry.
std::string language_of_entry(const std::string& path);

// The language of `available` to use: `forced` when it is available (exactly,
// then by base language), else the user's (exactly, then its base, then
// another region of the same base), else `fallback` when available, else
// the first available. "" when nothing is available. Chinese tags go by
// script: zh-Hans, zh-SG and plain zh are zh-CN; zh-Hant, zh-HK and zh-MO
// are zh-TW.
std::string choose_language(const std::vector<std::string>& available, const std::string& forced,
                            const std::string& user, const std::string& fallback = "en");

// Replaces every %[key] of `text` by lookup(key); a key lookup does not know
// (nullptr) stays as written.
std::string resolve_string_refs(const std::string& text,
                                const std::function<const std::string*(const std::string&)>& lookup);
// The keys `text` names, in order.
std::vector<std::string> string_refs(const std::string& text);

// Replaces {product} by `product` and the two characters \n by a line break.
std::string expand_string_value(const std::string& value, const std::string& product);

}  // namespace ui
