// Skins in several languages: the choice of the language, the string files,
// right-to-left layout, and the fit of every shipped translation on every
// page of the shipped skins (measured by the window's own painter under wine).
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/text.h"
#include "test_toolkit_support.h"
#include "test_toolkit_windows.h"
#include "toolkit/skin_language.h"
#include "toolkit/skin_strings.h"

using namespace ui;
using namespace toolkit_test;

namespace {

// Runs through a table of forced tag, user tag and expected choice. A forced tag wins when the
// skin has it or its base language (fr-CA gives fr); otherwise the user's tag is tried the same
// way (fi forced with de-DE gives de), and English comes last.
TEST(SkinLanguage, ChoiceFollowsTheUserThenTheBaseThenEnglish) {
    const std::vector<std::string> skin = {"en", "de", "fr", "pt-BR", "zh-CN", "zh-TW", "ar"};
    // pt-PT has to settle for pt-BR, the one Portuguese on offer, while zh-SG and zh-HK must each
    // land on the right one of two Chinese files. Underscores, a lower-case region and a .UTF-8
    // suffix must not spoil the match.
    struct Case {
        const char *forced, *user, *expected;
    } cases[] = {
        {"", "de-DE", "de"},      {"", "de-AT", "de"},      {"", "pt-BR", "pt-BR"},   {"", "pt-PT", "pt-BR"},
        {"", "pt_br", "pt-BR"},   {"", "zh-CN", "zh-CN"},   {"", "zh-SG", "zh-CN"},   {"", "zh-HK", "zh-TW"},
        {"", "zh-Hant-TW", "zh-TW"}, {"", "zh", "zh-CN"},  {"", "fi-FI", "en"},      {"", "", "en"},
        {"fr", "de-DE", "fr"},    {"fr-CA", "de-DE", "fr"}, {"fi", "de-DE", "de"},    {"", "ar-EG", "ar"},
        {"", "de_DE.UTF-8", "de"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(choose_language(skin, c.forced, c.user), c.expected) << "forced " << c.forced << ", user " << c.user;
    EXPECT_EQ(choose_language({"de", "ja"}, "", "fi"), "de");  // no English: the first file
    // A skin without any language file yields an empty tag.
    EXPECT_EQ(choose_language({}, "fr", "de"), "");
    EXPECT_TRUE(is_rtl_language("ar-EG"));
    EXPECT_TRUE(is_rtl_language("he"));
    EXPECT_FALSE(is_rtl_language("de"));
    // Just the files directly inside lang/ count as translations; the last test relies on this to
    // pick the tags out of a skin folder.
    EXPECT_EQ(language_of_entry("lang/pt-BR.xml"), "pt-BR");
    EXPECT_EQ(language_of_entry("lang/sub/de.xml"), "");
    EXPECT_EQ(language_of_entry("layout/de.xml"), "");
}

TEST(SkinLanguage, StringFilesParseOrSayWhyNot) {
    StringFile file;
    std::string error;
    ASSERT_TRUE(parse_string_file(R"(<Strings language="he" name="x"><String name="a.b" value="x &amp; y"/></Strings>)",
                                  file, error))
        << error;
    // The input carries no direction attribute, so the flag has to follow from the language tag
    // he.
    EXPECT_TRUE(file.rtl);
    EXPECT_EQ(file.strings["a.b"], "x & y");
    const char* broken[] = {
        "<Strings><String name=\"a\"/></Strings>",                                   // no value
        "<Strings><String name=\"a\" value=\"1\"/><String name=\"a\" value=\"2\"/></Strings>",  // twice
        "<Texts/>",                                                                  // not a string file
        "<Strings><String name=\"a b\" value=\"1\"/></Strings>",                      // not a name
        "<Strings><String name=\"a\" value=\"1\"></Strings>",                         // not XML
        "<Strings direction=\"up\"/>",
    };
    for (const char* text : broken) {
        StringFile f;
        EXPECT_FALSE(parse_string_file(text, f, error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
    const std::map<std::string, std::string> strings = {{"a", "A"}, {"b", "B"}};
    // Null marks an unknown key. A hit points into the map, which therefore has to outlive the
    // lookup.
    auto lookup = [&](const std::string& key) -> const std::string* {
        auto it = strings.find(key);
        return it == strings.end() ? nullptr : &it->second;
    };
    // Known keys are replaced; the unknown %[c], the name with a leading space and the unclosed
    // %[a stay exactly as written, so a missing string remains visible in the window.
    EXPECT_EQ(resolve_string_refs("%[a] and %[b], %[c], %[ x] %[a", lookup), "A and B, %[c], %[ x] %[a");
    EXPECT_EQ(resolve_string_refs("%d%%", lookup), "%d%%");
    EXPECT_EQ(string_refs("x%[a]y%[b]"), (std::vector<std::string>{"a", "b"}));
    // The value holds a backslash and an n as two characters, as a translator types them in XML;
    // expansion turns the pair into one line break.
    EXPECT_EQ(expand_string_value("Start {product}\\nnow", "Acme"), "Start Acme\nnow");
}

// The window is 400 wide, so x mirrors to 400 - x. The order and latin labels share one horizontal
// range and have no background of their own, which lets the test compare their ink against plain
// white.
const char* const kMirrorSkin = R"(<Window size="400,200">
  <Container bkcolor="#FFFFFFFF">
    <Button name="left_button" float="true" pos="10,10,60,40" text="%[go]" bkcolor="#FF2040A0" align="left"/>
    <Progress name="bar" float="true" pos="100,100,300,110" min="0" max="100" value="25" bkcolor="#FFE0E0E0"/>
    <Button name="long" float="true" pos="10,150,60,180" text="%[long]"/>
    <Label name="plain" float="true" pos="100,150,300,180" text="As written"/>
    <Label name="order" float="true" pos="100,40,300,60" text="%[order]" textcolor="#FF000000"/>
    <Label name="latin" float="true" pos="100,70,300,90" text="WWWW" textcolor="#FF000000"/>
  </Container>
</Window>)";

// Builds one string file for kMirrorSkin. The arguments go into the XML unescaped, so they must
// not contain quotes, ampersands or angle brackets. The order text is the same in both languages.
std::string strings_file(const char* tag, const char* go, const char* long_text) {
    return std::string("<Strings language=\"") + tag + "\"><String name=\"go\" value=\"" + go +
           "\"/><String name=\"long\" value=\"" + long_text +
           "\"/><String name=\"order\" value=\"\xd8\xa8 WWWW\"/></Strings>";
}

// Opens the same skin in Arabic, then in English. The order matters: the skin is set first, then
// its language, and the window is opened last, so that it is built from both.
TEST(SkinLanguage, RightToLeftMirrorsTheWindowAndCutOffsAreReported) {
    use_skin({{"layout/install_ui.xml", kMirrorSkin},
              {"lang/en.xml", strings_file("en", "Go", "A text far too long for this button")},
              {"lang/ar.xml", strings_file("ar", "\xd8\xa7\xd8\xb0\xd9\x87\xd8\xa8", "\xd9\x86\xd8\xb9\xd9\x85")}});
    select_skin_language("", "ar-EG", "Demo");
    ASSERT_EQ(skin_language().tag, "ar");
    {
        // The inner scope closes the Arabic window before the language changes.
        TestWindow w;
        ASSERT_TRUE(w.open());
        EXPECT_TRUE(w.rtl());
        const Control* button = w.find_control("left_button");
        // The skin places the button at 10 to 60: 400 - 60 = 340 and 400 - 10 = 390.
        EXPECT_EQ(button->rect().left, 340);
        EXPECT_EQ(button->rect().right, 390);
        EXPECT_EQ(button->desc().align, HAlign::Right);
        EXPECT_EQ(button->text(), "\xd8\xa7\xd8\xb0\xd9\x87\xd8\xa8");
        EXPECT_EQ(w.find_control("plain")->text(), "As written");
        std::vector<std::uint32_t> pixels;
        int width = 0, height = 0;
        ASSERT_TRUE(w.render(pixels, width, height));
        // The bar (100..300 mirrored to 100..300) is filled a quarter, from the right.
        EXPECT_NE(pixels[105 * width + 290] & 0xFFFFFF, 0xE0E0E0u);
        // A quarter of 200 pixels is 50, so the fill covers 250 to 300 and x = 110 still shows the
        // track. Filled from the left it would cover 100 to 150 and change this pixel.
        EXPECT_EQ(pixels[105 * width + 110] & 0xFFFFFF, 0xE0E0E0u);
        EXPECT_TRUE(w.cut_offs().empty());
        // Read from the right: the Arabic letter of "<beh> WWWW" stands at the
        // right end, so its last columns are not those of "WWWW" alone.
        auto right_end = [&](int top, int bottom) {
            // Stays -1 when the band is blank, which the check against 250 below turns into a
            // failure.
            int right = -1;
            for (int x = 0; x < width; ++x)
                for (int y = top; y < bottom; ++y)
                    if ((pixels[y * width + x] & 0xFFFFFF) != 0xFFFFFF) right = std::max(right, x);
            // The last eight inked columns, taken column by column. Both bands are 20 rows high,
            // so each gives 8 * 20 = 160 flags and the two vectors can be compared directly.
            std::vector<bool> ink;
            for (int x = right - 7; x <= right; ++x)
                for (int y = top; y < bottom; ++y) ink.push_back((pixels[y * width + x] & 0xFFFFFF) != 0xFFFFFF);
            return std::make_pair(right, ink);
        };
        const auto order = right_end(40, 60), latin = right_end(70, 90);
        // The label mirrors onto its own range, 100 to 300, so ink beyond 250 shows that the text
        // is set against the right edge.
        ASSERT_GT(order.first, 250);
        EXPECT_NE(order.second, latin.second);
    }
    // English: laid out as written; the long text on the small button is reported.
    select_skin_language("", "en-US", "Demo");
    TestWindow w;
    ASSERT_TRUE(w.open());
    EXPECT_FALSE(w.rtl());
    EXPECT_EQ(w.find_control("left_button")->rect().left, 10);
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(w.render(pixels, width, height));
    // Exactly one: the 50 pixel wide button with the long text. A second entry would mean that a
    // text with enough room is reported too.
    ASSERT_EQ(w.cut_offs().size(), 1u);
    EXPECT_NE(w.cut_offs()[0].control.find("\"long\""), std::string::npos) << w.cut_offs()[0].control;
    EXPECT_EQ(w.cut_offs()[0].text, "A text far too long for this button");
    EXPECT_GT(w.cut_offs()[0].width, w.cut_offs()[0].room_width);
}

// The files of a skin folder of the source tree, as the packer zips them.
std::vector<ZipEntry> skin_folder(const std::string& dir) {
    std::vector<ZipEntry> entries;
    // Looks one level deep in these three folders; a skin lacking one of them is still accepted.
    for (const char* sub : {"layout", "lang", "img"}) {
        WIN32_FIND_DATAA found;
        HANDLE find = FindFirstFileA((dir + "/" + sub + "/*").c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) continue;
        do {
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            std::ifstream in(dir + "/" + sub + "/" + found.cFileName, std::ios::binary);
            // Forward slashes give names such as lang/de.xml, the form language_of_entry expects.
            entries.push_back({std::string(sub) + "/" + found.cFileName,
                               std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())});
        } while (FindNextFileA(find, &found));
        FindClose(find);
    }
    return entries;
}

// Parents come before the tab layouts nested in them. The pointers belong to the window and are
// valid only while it lives.
void collect_tabs(Control* c, std::vector<Control*>& tabs) {
    if (c->kind() == ControlKind::TabLayout) tabs.push_back(c);
    for (const auto& child : c->children()) collect_tabs(child.get(), tabs);
}

// Unknown references are left in the text as written, so a remaining %[ reveals a string that the
// translation lacks.
void collect_unresolved(const Control* c, std::vector<std::string>& out) {
    if (c->text().find("%[") != std::string::npos) out.push_back(c->text());
    for (const auto& child : c->children()) collect_unresolved(child.get(), out);
}

// Shows page `index` of `tab`, with every tab layout above it on the page that holds it.
void show_page(Control* tab, int index) {
    tab->select_page(index);
    // Climbs to the root. Whenever the parent is a tab layout, the child just left is one of its
    // pages, found by pointer comparison, and that page is selected; otherwise a nested tab would
    // stay hidden and its texts unmeasured.
    for (Control* c = tab; c->parent(); c = c->parent()) {
        Control* parent = c->parent();
        if (parent->kind() != ControlKind::TabLayout) continue;
        for (std::size_t i = 0; i < parent->children().size(); ++i)
            if (parent->children()[i].get() == c) parent->select_page(static_cast<int>(i));
    }
}

// Opens each skin in each of its languages, renders every page of every tab layout and reports
// each text that does not fit.
TEST(SkinLanguage, EveryShippedTranslationFitsEveryPage) {
    const char* skins[] = {"examples/demo/skin", "examples/demo/uninstall/skin", "tools/pack/product/init/skin",
                           "tools/pack/product/init/uninstall/skin"};
    int checked = 0;
    for (const char* skin : skins) {
        // Wine maps drive Z: to the root of the host's file system, so the source folder has to be
        // an absolute host path.
        const std::string dir = std::string("Z:") + ZEP_SOURCE_DIR + "/" + skin;
        const std::vector<ZipEntry> entries = skin_folder(dir);
        std::vector<std::string> tags;
        for (const ZipEntry& e : entries)
            if (!language_of_entry(e.name).empty()) tags.push_back(language_of_entry(e.name));
        // Without this floor a mistyped or empty folder would pass, since the loop over the tags
        // would have nothing to do.
        EXPECT_GE(tags.size(), 17u) << skin;
        use_skin(entries);
        for (const std::string& tag : tags) {
            select_skin_language(tag, "", "Zep Demo");
            // A fallback to another language would otherwise be measured under the wrong tag.
            ASSERT_EQ(skin_language().tag, tag);
            TestWindow w;
            ASSERT_TRUE(w.open()) << skin << " " << tag;
            std::vector<std::string> unresolved;
            collect_unresolved(w.root(), unresolved);
            // The message is evaluated only on failure, so front() is not called on an empty
            // vector.
            EXPECT_TRUE(unresolved.empty()) << skin << " " << tag << ": " << unresolved.front();
            if (Control* path = w.find_control("show_install_path")) path->set_text("C:\\Program Files (x86)\\Zep Demo");
            std::vector<Control*> tabs;
            collect_tabs(w.root(), tabs);
            for (Control* tab : tabs)
                for (int i = 0; i < static_cast<int>(tab->children().size()); ++i) {
                    show_page(tab, i);
                    std::vector<std::uint32_t> pixels;
                    int width = 0, height = 0;
                    ASSERT_TRUE(w.render(pixels, width, height));
                }
            // Read once after the last page, so this relies on the window keeping the cut-offs of
            // all its renders.
            for (const Painter::CutOff& cut : w.cut_offs())
                ADD_FAILURE() << skin << " " << tag << ": " << cut.control << " on " << cut.where << ": \"" << cut.text
                              << "\" needs " << cut.width << "x" << cut.height << ", has " << cut.room_width << "x"
                              << cut.room_height;
            ++checked;
        }
    }
    // Four skins with at least 17 languages each: 68 windows.
    EXPECT_GE(checked, 4 * 17);
}

}  // namespace
