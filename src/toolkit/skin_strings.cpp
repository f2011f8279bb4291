/*
 * Reads a skin's string tables, picks the language to use and puts strings into texts.
 * language_of_entry turns an archive path into a tag, choose_language picks among the tags at
 * hand, and parse_string_file fills a StringFile from the XML. resolve_string_refs replaces the
 * references in a text through a lookup the caller supplies, and expand_string_value handles the
 * marks inside a value; neither calls the other. Tags are brought to one spelling by
 * normalize_language_tag before they are compared by base. Nothing is kept between calls.
 */
#include "toolkit/skin_strings.h"

#include <cctype>

#include "toolkit/xml_reader.h"

namespace ui {

namespace {

// The cast to unsigned char matters: std::tolower is undefined for negative values, which the
// bytes of UTF-8 text can be where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool key_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

// Chinese by script: the tag the shipped files use.
std::string chinese_form(const std::string& tag) {
    const std::string t = lower(tag);
    // The third character must be a hyphen, so a longer code that merely starts with "zh" is
    // returned unchanged. "zh-Hant-HK" gives zh-TW through "hant"; "zh-SG" falls through to zh-CN.
    if (t.rfind("zh", 0) != 0 || (t.size() > 2 && t[2] != '-')) return tag;
    if (t.find("hant") != std::string::npos || t == "zh-tw" || t == "zh-hk" || t == "zh-mo") return "zh-TW";
    return "zh-CN";
}

// Compares without regard to case and returns a pointer into `available`, which is good only while
// that vector is unchanged.
const std::string* find_tag(const std::vector<std::string>& available, const std::string& tag) {
    const std::string t = lower(tag);
    for (const std::string& a : available)
        if (lower(a) == t) return &a;
    return nullptr;
}

}  // namespace

std::string normalize_language_tag(const std::string& tag) {
    std::string out;
    std::size_t part = 0;
    std::string piece;
    // Ends one piece of the tag. Empty pieces are skipped and not counted, so "PT__br" still gives
    // "pt-BR"; `part` keeps the first piece, the language, in lower case whatever its length.
    auto flush = [&] {
        if (piece.empty()) return;
        std::string p = lower(piece);
        // Region (2 letters or 3 digits) upper case, script (4 letters) title case.
        if (part > 0 && p.size() == 2) {
            for (char& c : p) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        } else if (part > 0 && p.size() == 4) {
            p[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
        }
        if (!out.empty()) out += '-';
        out += p;
        ++part;
        piece.clear();
    };
    for (char c : tag) {
        if (c == '-' || c == '_') flush();
        else if (c == '.' || c == '@') break;  // "de_DE.UTF-8", "sr_RS@latin"
        else piece += c;
    }
    flush();
    return out;
}

std::string base_language(const std::string& tag) {
    const std::string t = normalize_language_tag(tag);
    const std::size_t dash = t.find('-');
    return dash == std::string::npos ? t : t.substr(0, dash);
}

bool is_rtl_language(const std::string& tag) {
    const std::string b = base_language(tag);
    return b == "ar" || b == "he" || b == "iw" || b == "fa" || b == "ur";
}

std::string language_of_entry(const std::string& path) {
    const std::string prefix = "lang/", suffix = ".xml";
    // The length test demands at least one character between prefix and suffix: "lang/.xml" has
    // exactly 5 + 4 characters and is refused. The prefix must match exactly, the suffix in either
    // case.
    if (path.size() <= prefix.size() + suffix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
        lower(path.substr(path.size() - suffix.size())) != suffix)
        return "";
    const std::string tag = path.substr(prefix.size(), path.size() - prefix.size() - suffix.size());
    for (char c : tag)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return "";
    return normalize_language_tag(tag);
}

std::string choose_language(const std::vector<std::string>& available, const std::string& forced,
                            const std::string& user, const std::string& fallback) {
    if (available.empty()) return "";
    // Tries the tag itself, its Chinese form, the bare base and last the first entry with the same
    // base: "pt-PT" against {en, pt-BR} ends at pt-BR. Chinese skips the base steps, so a reader
    // of one script is not given the other.
    auto pick = [&](const std::string& wanted, bool other_regions) -> const std::string* {
        if (wanted.empty()) return nullptr;
        const std::string tag = normalize_language_tag(wanted);
        if (const std::string* a = find_tag(available, tag)) return a;
        if (const std::string* a = find_tag(available, chinese_form(tag))) return a;
        const std::string base = base_language(tag);
        if (base != "zh")
            if (const std::string* a = find_tag(available, base)) return a;
        if (other_regions && base != "zh")
            for (const std::string& a : available)
                if (base_language(a) == base) return &a;
        return nullptr;
    };
    if (const std::string* a = pick(forced, true)) return *a;
    if (const std::string* a = pick(user, true)) return *a;
    // The fallback is matched as given, case aside, without normalizing, so it has to use hyphens.
    if (const std::string* a = find_tag(available, fallback)) return *a;
    return available.front();
}

bool parse_string_file(const std::string& text, StringFile& out, std::string& error) {
    XmlElement root;
    // `out` is written as parsing goes and is not cleared first: pass a fresh StringFile, and
    // ignore its content after false.
    if (!parse_xml(text, root, error)) return false;
    if (root.name != "Strings") {
        error = "line " + std::to_string(root.line) + ": the root element is <" + root.name + ">, not <Strings>";
        return false;
    }
    if (const std::string* v = root.attribute("language")) out.language = normalize_language_tag(*v);
    if (const std::string* v = root.attribute("name")) out.display_name = *v;
    // The direction follows from the language first; an explicit attribute below then overrides
    // it.
    out.rtl = is_rtl_language(out.language);
    if (const std::string* v = root.attribute("direction")) {
        if (*v == "rtl") out.rtl = true;
        else if (*v == "ltr") out.rtl = false;
        else {
            error = "line " + std::to_string(root.line) + ": direction \"" + *v + "\" is neither rtl nor ltr";
            return false;
        }
    }
    for (const XmlElement& e : root.children) {
        if (e.name != "String") {
            error = "line " + std::to_string(e.line) + ": <" + e.name + "> where a <String> belongs";
            return false;
        }
        const std::string* name = e.attribute("name");
        const std::string* value = e.attribute("value");
        if (!name || name->empty() || !value) {
            error = "line " + std::to_string(e.line) + ": a <String> needs a name and a value";
            return false;
        }
        // The same character test decides where a %[key] ends, so a name accepted here can be
        // referenced from a text.
        for (char c : *name)
            if (!key_char(c)) {
                error = "line " + std::to_string(e.line) + ": \"" + *name +
                        "\" is not a string name (letters, digits, _ . -)";
                return false;
            }
        if (out.strings.count(*name)) {
            error = "line " + std::to_string(e.line) + ": the string \"" + *name + "\" is given twice";
            return false;
        }
        out.strings[*name] = *value;
    }
    return true;
}

std::string resolve_string_refs(const std::string& text,
                                const std::function<const std::string*(const std::string&)>& lookup) {
    if (text.find("%[") == std::string::npos) return text;
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t at = text.find("%[", i);
        if (at == std::string::npos) break;
        std::size_t end = at + 2;
        while (end < text.size() && key_char(text[end])) ++end;
        out.append(text, i, at - i);
        if (end < text.size() && text[end] == ']' && end > at + 2) {
            // The value is inserted without being scanned again, so a %[key] inside it stays as
            // text and strings that name each other cannot loop.
            const std::string* value = lookup(text.substr(at + 2, end - at - 2));
            if (value) out += *value;
            else out.append(text, at, end + 1 - at);
            i = end + 1;
        } else {
            // Just the two opening characters are copied and the scan goes on behind them, so in
            // "%[a %[b]" the key b is still found.
            out.append(text, at, 2);
            i = at + 2;
        }
    }
    out.append(text, i, std::string::npos);
    return out;
}

// Runs the resolver with a lookup that records each key and knows none, so both agree on what a
// reference is. Repeated keys are listed again.
std::vector<std::string> string_refs(const std::string& text) {
    std::vector<std::string> keys;
    resolve_string_refs(text, [&](const std::string& key) -> const std::string* {
        keys.push_back(key);
        return nullptr;
    });
    return keys;
}

std::string expand_string_value(const std::string& value, const std::string& product) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value.compare(i, 9, "{product}") == 0) {
            out += product;
            // "{product}" has 9 characters: 8 are skipped here and one by the loop.
            i += 8;
        } else if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += value[i];
        }
    }
    return out;
}

}  // namespace ui
