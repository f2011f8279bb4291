#include "toolkit/skin_language.h"

#include <algorithm>

#include "base/run_state.h"
#include "base/zlog.h"
#include "toolkit/skin_archive.h"
#include "toolkit/skin_strings.h"

namespace ui {

namespace {

SkinLanguage& state() {
    static SkinLanguage s;
    return s;
}

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
    return out.empty() ? std::string("none") : out;
}

}  // namespace

void select_skin_language(const std::string& forced, const std::string& user, const std::string& product) {
    SkinLanguage chosen;
    std::map<std::string, StringFile> files;
    for (const std::string& entry : skin_file_names()) {
        const std::string tag = language_of_entry(entry);
        if (tag.empty() || files.count(tag)) continue;
        std::string text, error;
        StringFile file;
        if (!read_skin_file(entry, text, error) || !parse_string_file(text, file, error)) {
            ZLOG_ERROR("skin strings %s cannot be read: %s", entry, error);
            continue;
        }
        file.language = tag;
        if (!file.rtl) file.rtl = is_rtl_language(tag);
        chosen.available.push_back(tag);
        chosen.names.push_back(file.display_name.empty() ? tag : file.display_name);
        files[tag] = std::move(file);
    }
    chosen.tag = choose_language(chosen.available, forced, user);
    if (!chosen.tag.empty()) {
        const StringFile& file = files[chosen.tag];
        chosen.rtl = file.rtl;
        auto fallback = std::find(chosen.available.begin(), chosen.available.end(), "en");
        if (fallback != chosen.available.end())
            for (const auto& s : files["en"].strings) chosen.strings[s.first] = expand_string_value(s.second, product);
        for (const auto& s : file.strings) chosen.strings[s.first] = expand_string_value(s.second, product);
    }
    if (!forced.empty() && !chosen.tag.empty() && base_language(forced) != base_language(chosen.tag))
        ZLOG_WARNING("window language: the product asks for %s, the skin has no strings for it", forced);
    ZLOG_INFO("window language: %s (user %s, forced %s; the skin has %s)%s",
              chosen.tag.empty() ? std::string("as the layout writes it") : chosen.tag,
              user.empty() ? std::string("unknown") : user, forced.empty() ? std::string("none") : forced,
              joined(chosen.available), std::string(chosen.rtl ? ", right to left" : ""));
    zep::set_boxes_right_to_left(chosen.rtl);
    state() = std::move(chosen);
}

const SkinLanguage& skin_language() { return state(); }

const std::string* skin_string(const std::string& key) {
    const auto& strings = state().strings;
    auto it = strings.find(key);
    return it == strings.end() ? nullptr : &it->second;
}

std::string skin_text(const std::string& key, const std::string& fallback) {
    const std::string* s = skin_string(key);
    return s ? *s : fallback;
}

std::string user_ui_language() {
    const LANGID id = GetUserDefaultUILanguage();
    const LCID lcid = MAKELCID(id, SORT_DEFAULT);
    wchar_t language[16] = {}, region[16] = {};
    if (!GetLocaleInfoW(lcid, LOCALE_SISO639LANGNAME, language, 16)) return "";
    std::string tag;
    for (const wchar_t* p = language; *p; ++p) tag += static_cast<char>(*p & 0x7F);
    if (GetLocaleInfoW(lcid, LOCALE_SISO3166CTRYNAME, region, 16) && region[0]) {
        tag += '-';
        for (const wchar_t* p = region; *p; ++p) tag += static_cast<char>(*p & 0x7F);
    }
    // Chinese: the script decides, the region only hints at it.
    if (PRIMARYLANGID(id) == LANG_CHINESE) {
        const WORD sub = SUBLANGID(id);
        tag = sub == SUBLANG_CHINESE_TRADITIONAL || sub == SUBLANG_CHINESE_HONGKONG || sub == SUBLANG_CHINESE_MACAU
                  ? "zh-TW"
                  : "zh-CN";
    }
    return normalize_language_tag(tag);
}

UINT box_direction_flags() { return zep::box_direction_style(); }

}  // namespace ui
