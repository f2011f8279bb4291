// The skin layout parser, its value formats, the markup of texts and the zip
// reader: portable code, no window needed.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "test_toolkit_support.h"
#include "toolkit/layout.h"
#include "toolkit/layout_values.h"
#include "toolkit/skin_check.h"
#include "toolkit/text_markup.h"
#include "toolkit/xml_reader.h"
#include "toolkit/zip_reader.h"

using namespace ui;
using toolkit_test::has_warning;
using toolkit_test::map_files;

namespace {

const char* const kLayout = "layout/install_ui.xml";

// Parses the file kLayout out of an in-memory set; the other entries serve as includes. An empty
// set therefore stands for a layout that cannot be read.
Layout parse_files(const std::map<std::string, std::string>& files, const LayoutLimits& limits = LayoutLimits()) {
    return parse_layout(map_files(files), kLayout, limits);
}

Layout parse(const std::string& xml) { return parse_files({{kLayout, xml}}); }

// The root control of <Window><Container>body</Container></Window>.
Layout parse_body(const std::string& body, const std::string& resources = "") {
    return parse("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Window size=\"400,300\">" + resources +
                 "<Container>" + body + "</Container></Window>");
}

// Needs a layout that has a root. An index past the children throws from at() and fails the test
// instead of reading beyond the vector.
const ControlDesc& child(const Layout& l, std::size_t i) { return l.root->children.at(i); }

}  // namespace

TEST(ToolkitValues, ColoursIntegersRectanglesPairsBooleans) {
    // The # and leading blanks are optional and up to eight hex digits are taken. Missing digits
    // are not filled with an opaque alpha: "#2B7DE0" gives 0x002B7DE0. A ninth digit, an inner
    // blank or trailing text rejects the value.
    struct ColourCase {
        const char* text;
        bool ok;
        Color value;
    } colours[] = {
        {"#FF2B7DE0", true, 0xFF2B7DE0}, {"FF2B7DE0", true, 0xFF2B7DE0}, {"  #FF2B7DE0", true, 0xFF2B7DE0},
        {"ff2b7de0", true, 0xFF2B7DE0},  {"#2B7DE0", true, 0x002B7DE0},  {"#0", true, 0},
        {"", false, 0},                  {"#", false, 0},                {"#GG000000", false, 0},
        {"#1FF2B7DE0", false, 0},        {"#FF 00", false, 0},           {"#FF000000x", false, 0},
    };
    for (const auto& c : colours) {
        // The odd start value shows that a failed parse leaves the caller's variable alone;
        // callers can put the default in first and ignore a failure.
        Color v = 0x12345678;
        EXPECT_EQ(parse_color(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 0x12345678u) << c.text;
    }
    // The whole text must be a number, apart from blanks around it. 99999999999 does not fit an
    // int and is rejected rather than wrapped or clamped.
    struct IntCase {
        const char* text;
        bool ok;
        int value;
    } ints[] = {{"12", true, 12},   {"-3", true, -3},  {"+4", true, 4},  {" 5 ", true, 5},
                {"1.5", false, 0},  {"abc", false, 0}, {"", false, 0},   {"-", false, 0},
                {"99999999999", false, 0}, {"12a", false, 0}};
    for (const auto& c : ints) {
        int v = 777;
        EXPECT_EQ(parse_int(c.text, v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 777) << c.text;
    }
    Rect r;
    EXPECT_TRUE(parse_rect("1,2,30,40", r));
    EXPECT_EQ(r, (Rect{1, 2, 30, 40}));
    EXPECT_TRUE(parse_rect(" -1 , 2 ,3,4", r));
    EXPECT_EQ(r, (Rect{-1, 2, 3, 4}));
    for (const char* bad : {"1,2,3", "1,2,3,4,5", "a,b,c,d", "1,,3,4", ""}) {
        // Four nines must survive each bad text, including "1,2,3,4,5", whose first four numbers
        // are good.
        Rect keep{9, 9, 9, 9};
        EXPECT_FALSE(parse_rect(bad, keep)) << bad;
        EXPECT_EQ(keep, (Rect{9, 9, 9, 9})) << bad;
    }
    Size s;
    EXPECT_TRUE(parse_size("580,380", s));
    EXPECT_EQ(s, (Size{580, 380}));
    EXPECT_FALSE(parse_size("580", s));
    EXPECT_FALSE(parse_size("580,380,1", s));
    EXPECT_TRUE(parse_bool("true"));
    // There is no error result for booleans: whatever is not exactly "true" is false, even with a
    // blank behind it.
    for (const char* no : {"True", "TRUE", "1", "yes", "", "true "}) EXPECT_FALSE(parse_bool(no)) << no;
}

TEST(ToolkitValues, ImageDescriptions) {
    ImageDesc d;
    std::string error;
    // Text without key='value' pairs is taken as the file name as a whole, and the optional parts
    // stay marked as absent.
    ASSERT_TRUE(parse_image("img/button.png", d, error));
    EXPECT_EQ(d.file, "img/button.png");
    EXPECT_FALSE(d.has_dest);

    ASSERT_TRUE(parse_image("file='img/a.png' res='R1' restype='PNG' dest='1,2,3,4' source='5,6,7,8' corner='2,3,4,5' "
                            "mask='#FFFF00FF' fade='128' hole='true' xtiled='true' ytiled='false'",
                            d, error))
        << error;
    EXPECT_EQ(d.file, "img/a.png");
    EXPECT_EQ(d.res, "R1");
    EXPECT_EQ(d.restype, "PNG");
    // The has_ flags tell an absent rectangle or mask from one that was given as zero.
    EXPECT_TRUE(d.has_dest && d.has_source && d.has_mask);
    EXPECT_EQ(d.dest, (Rect{1, 2, 3, 4}));
    EXPECT_EQ(d.source, (Rect{5, 6, 7, 8}));
    EXPECT_EQ(d.corner, (Rect{2, 3, 4, 5}));
    EXPECT_EQ(d.mask, 0xFFFF00FFu);
    EXPECT_EQ(d.fade, 128);
    EXPECT_TRUE(d.hole);
    EXPECT_TRUE(d.xtiled);
    EXPECT_FALSE(d.ytiled);

    // What the progress bar builds for its fore image.
    ASSERT_TRUE(parse_image("file='p.png' dest='0,0,50,10' source='0,0,25,5'", d, error));
    EXPECT_EQ(d.dest, (Rect{0, 0, 50, 10}));
    EXPECT_EQ(d.source, (Rect{0, 0, 25, 5}));

    std::vector<std::string> warnings;
    // An unknown key only adds a warning and the rest of the description is used. The warning list
    // is optional, as the other calls here show.
    ASSERT_TRUE(parse_image("file='a.png' sparkle='yes'", d, error, &warnings));
    EXPECT_EQ(warnings.size(), 1u);
    // In the failing texts file='b.png' stands before the bad part, yet d.file must still be
    // "a.png" afterwards. So the result may be handed over only once the whole text has parsed.
    const ImageDesc before = d;
    EXPECT_FALSE(parse_image("file='b.png' dest='1,2'", d, error));
    EXPECT_FALSE(parse_image("file='b.png", d, error));
    // A fade of 128 was accepted above; 300 is out of range and fails the whole description
    // instead of being clamped.
    EXPECT_FALSE(parse_image("file='b.png' fade='300'", d, error));
    EXPECT_EQ(d.file, before.file);
}

TEST(ToolkitLayout, WindowResourcesAndControls) {
    const Layout l = parse(
        "<Window size=\"600,400\" caption=\"0,0,0,40\" roundcorner=\"4,4\" mininfo=\"300,200\" bktrans=\"true\" "
        "defaultfontcolor=\"#FF112233\" linkfontcolor=\"0000FF\" alpha=\"200\">"
        "<Font name=\"Tahoma\" size=\"14\" bold=\"true\"/>"
        "<Font name=\"Arial\" default=\"true\"/>"
        "<Font size=\"20\"/>"
        "<Image name=\"img/bk.png\" mask=\"#FFFF00FF\"/>"
        "<VerticalLayout name=\"root\" bkcolor=\"#FFFFFFFF\" inset=\"1,2,3,4\" childpadding=\"5\">"
        "<Label name=\"title\" text=\"Hello &amp; welcome\" font=\"0\" align=\"center\" valign=\"top\" "
        "textpadding=\"1,1,1,1\" userdata=\"%d%%\"/>"
        "<TabLayout name=\"pages\" selectedid=\"1\"><Control/><Control/></TabLayout>"
        "<Progress name=\"bar\" min=\"0\" max=\"100\" value=\"30\" hor=\"false\" isstretchfore=\"true\"/>"
        "<Edit name=\"path\" maxchar=\"260\" readonly=\"true\" tipvalue=\"folder\"/>"
        "</VerticalLayout></Window>");
    ASSERT_TRUE(l.loaded);
    EXPECT_EQ(l.window.size, (Size{600, 400}));
    EXPECT_EQ(l.window.caption, (Rect{0, 0, 0, 40}));
    EXPECT_EQ(l.window.roundcorner, (Size{4, 4}));
    EXPECT_TRUE(l.window.bktrans);
    EXPECT_EQ(l.window.defaultfontcolor, 0xFF112233u);
    // Given without # and with six digits, so the alpha byte is zero here as well.
    EXPECT_EQ(l.window.linkfontcolor, 0x000000FFu);
    EXPECT_EQ(l.window.alpha, 200);
    ASSERT_EQ(l.fonts.size(), 2u);  // the third has no name
    EXPECT_TRUE(has_warning(l, "<Font> without \"name\""));
    EXPECT_EQ(l.fonts[0].size, 14);
    EXPECT_TRUE(l.fonts[0].bold);
    EXPECT_EQ(l.fonts[1].size, 12);  // absent size
    // An index into fonts, counted after nameless fonts are dropped: Tahoma is 0 and Arial 1.
    EXPECT_EQ(l.default_font, 1);
    ASSERT_EQ(l.images.size(), 1u);
    EXPECT_EQ(l.images[0].mask, 0xFFFF00FFu);
    // The file set holds only the layout, so the image cannot be found. That is a warning only;
    // the entry stays in images with its mask.
    EXPECT_TRUE(has_warning(l, "image \"img/bk.png\" not found"));

    ASSERT_TRUE(l.root);
    EXPECT_EQ(l.root->kind, ControlKind::VerticalLayout);
    EXPECT_EQ(l.root->inset, (Rect{1, 2, 3, 4}));
    EXPECT_EQ(l.root->childpadding, 5);
    ASSERT_EQ(l.root->children.size(), 4u);
    const ControlDesc& title = child(l, 0);
    EXPECT_EQ(title.text, "Hello & welcome");
    // User data is carried through unchanged; percent signs are not treated as a format.
    EXPECT_EQ(title.userdata, "%d%%");
    EXPECT_EQ(title.font, 0);
    EXPECT_EQ(title.align, HAlign::Center);
    EXPECT_EQ(title.valign, VAlign::Top);
    EXPECT_EQ(child(l, 1).selectedid, 1);
    EXPECT_EQ(child(l, 1).children.size(), 2u);
    const ControlDesc& bar = child(l, 2);
    EXPECT_EQ(bar.value, 30);
    EXPECT_FALSE(bar.hor);
    EXPECT_TRUE(bar.isstretchfore);
    EXPECT_EQ(child(l, 3).maxchar, 260);
    EXPECT_TRUE(child(l, 3).readonly);
    EXPECT_EQ(child(l, 3).tipvalue, "folder");
    // The root, the label, the tab layout with its two controls, the progress bar and the edit
    // make seven. Fonts and images do not count.
    EXPECT_EQ(l.control_count, 7u);
}

TEST(ToolkitLayout, AttributesFollowTheKindsTheyAreBuiltOn) {
    // One row for one element and attribute. Kinds take over the attributes of the kind they build
    // on: Option accepts hotbkcolor like Button and adds group, while Label refuses group. Add a
    // row here when a kind gains an attribute.
    struct Case {
        const char* element;
        const char* attribute;
        const char* value;
        bool taken;
    } cases[] = {
        {"Control", "bkcolor", "#FF000000", true},       {"Control", "textcolor", "#FF000000", false},
        {"Label", "textcolor", "#FF000000", true},       {"Label", "group", "g", false},
        {"Label", "inset", "1,1,1,1", false},            {"Text", "showhtml", "true", true},
        {"Button", "textcolor", "#FF000000", true},      {"Button", "hotbkcolor", "#FF000000", true},
        {"Button", "selected", "true", false},           {"Option", "hotbkcolor", "#FF000000", true},
        {"Option", "group", "g", true},                  {"CheckBox", "group", "g", true},
        {"CheckBox", "hottextcolor", "#FF000000", true}, {"CheckBox", "align", "center", true},
        {"Edit", "textpadding", "1,1,1,1", true},        {"Edit", "hotbkcolor", "#FF000000", false},
        {"Edit", "password", "true", true},              {"Progress", "align", "center", true},
        {"Progress", "max", "10", true},                 {"Label", "max", "10", false},
        {"Container", "inset", "1,1,1,1", true},         {"VerticalLayout", "inset", "1,1,1,1", true},
        {"VerticalLayout", "sepheight", "4", true},      {"VerticalLayout", "sepwidth", "4", false},
        {"HorizontalLayout", "sepwidth", "4", true},     {"TabLayout", "childpadding", "3", true},
        {"TabLayout", "selectedid", "1", true},          {"VerticalLayout", "selectedid", "1", false},
        {"TabLayout", "textcolor", "#FF000000", false},  {"Button", "bogus", "1", false},
    };
    for (const Case& c : cases) {
        const std::string xml = std::string("<") + c.element + " name=\"x\" " + c.attribute + "=\"" + c.value + "\"/>";
        const Layout l = parse_body(xml);
        // An unknown attribute must not cost the control itself, so the child is expected in
        // refused rows too.
        ASSERT_EQ(l.root->children.size(), 1u) << xml;
        // Values are valid for their attributes, so acceptance is judged by the missing "unknown
        // attribute" warning alone.
        const bool warned = has_warning(l, std::string("unknown attribute \"") + c.attribute + "\"");
        EXPECT_EQ(!warned, c.taken) << xml;
    }
}

TEST(ToolkitLayout, BadValuesAreRejectedPerAttribute) {
    // Good and bad attributes are mixed on one element to show that a bad value loses only itself:
    // textcolor and height still arrive, while bkcolor, width, pos and align keep their defaults.
    const Layout l = parse_body(
        "<Button name=\"b\" bkcolor=\"zz\" textcolor=\"#FF00FF00\" width=\"wide\" height=\"30\" pos=\"1,2\" "
        "align=\"middle\" bordersize=\"2\"/>"
        "<Label name=\"l\" bordersize=\"1,2,3,4\" leftbordersize=\"9\" enabled=\"false\" visible=\"True\"/>");
    const ControlDesc& b = child(l, 0);
    EXPECT_EQ(b.bkcolor, 0u);
    EXPECT_EQ(b.textcolor, 0xFF00FF00u);
    EXPECT_EQ(b.width, 0);
    EXPECT_EQ(b.height, 30);
    EXPECT_FALSE(b.has_pos);
    EXPECT_EQ(b.align, HAlign::Left);
    // A single number stands for all four sides.
    EXPECT_EQ(b.bordersize, (Rect{2, 2, 2, 2}));
    const ControlDesc& lab = child(l, 1);
    // The side attribute replaces one value of the earlier rectangle: 1,2,3,4 becomes 9,2,3,4.
    EXPECT_EQ(lab.bordersize, (Rect{9, 2, 3, 4}));
    EXPECT_FALSE(lab.enabled);
    EXPECT_FALSE(lab.visible);  // booleans are true only for "true"
    // The warning names the file, the line, the element and the attribute.
    EXPECT_TRUE(has_warning(l, "layout/install_ui.xml:2: <Button> \"b\": bad value \"zz\" of attribute \"bkcolor\""));
    EXPECT_TRUE(has_warning(l, "attribute \"width\""));
    EXPECT_TRUE(has_warning(l, "attribute \"pos\""));
    EXPECT_TRUE(has_warning(l, "attribute \"align\""));
}

TEST(ToolkitLayout, DefaultsApplyBeforeTheControlsOwnAttributes) {
    // The default value is itself a list of attributes, so its quotes are written as &quot;.
    // Inside it the image description uses single quotes, which gives three levels of quoting in
    // normalimage.
    const Layout l = parse_body(
        "<Button name=\"a\"/><Button name=\"b\" textcolor=\"#FF0000FF\"/><Label name=\"c\"/>",
        "<Default name=\"Button\" value=\"textcolor=&quot;#FFFF0000&quot; height=&quot;24&quot; "
        "normalimage=&quot;file='n.png' corner='1,1,1,1'&quot;\"/>"
        "<Default name=\"Nothing\" value=\"a=&quot;1&quot;\"/>"
        "<Default name=\"Label\" value=\"textcolor=#FF\"/>");
    EXPECT_EQ(child(l, 0).textcolor, 0xFFFF0000u);
    EXPECT_EQ(child(l, 0).height, 24);
    EXPECT_EQ(child(l, 0).normalimage.file, "n.png");
    EXPECT_EQ(child(l, 0).normalimage.corner, (Rect{1, 1, 1, 1}));
    // The control's own textcolor wins, but the height of 24 still comes from the default: the two
    // are merged attribute by attribute.
    EXPECT_EQ(child(l, 1).textcolor, 0xFF0000FFu);
    EXPECT_EQ(child(l, 1).height, 24);
    // The value textcolor=#FF has no quotes, so the default for Label is refused with a warning
    // and the label keeps colour 0.
    EXPECT_EQ(child(l, 2).textcolor, 0u);
    EXPECT_TRUE(has_warning(l, "\"Nothing\" is no control element"));
    EXPECT_TRUE(has_warning(l, "<Default name=\"Label\">: bad \"value\""));
}

TEST(ToolkitLayout, Includes) {
    const std::string page = "<VerticalLayout name=\"page\"><Button name=\"inner\"/></VerticalLayout>";
    // Without count: once; count="3": three times; into the enclosing container.
    Layout l = parse_files({{kLayout, "<Window><Include source=\"res.xml\"/><HorizontalLayout name=\"top\">"
                                      "<Include source=\"page.xml\"/><Include source=\"page.xml\" count=\"3\"/>"
                                      "</HorizontalLayout></Window>"},
                            {"page.xml", page},
                            {"res.xml", "<Window><Font name=\"Tahoma\" size=\"9\"/>"
                                        "<Default name=\"Button\" value=\"height=&quot;7&quot;\"/></Window>"}});
    ASSERT_TRUE(l.root);
    EXPECT_EQ(l.root->name, "top");
    // One from the include without a count and three from the one with count="3".
    ASSERT_EQ(l.root->children.size(), 4u);
    EXPECT_EQ(child(l, 3).children.at(0).name, "inner");
    EXPECT_EQ(child(l, 3).children.at(0).height, 7);  // Default from the included resources
    // Each control remembers the file it was written in, not the file that included it.
    EXPECT_EQ(child(l, 3).file, "page.xml");
    // The font of res.xml joins the including layout, though that file has its own window element
    // and holds no control.
    ASSERT_EQ(l.fonts.size(), 1u);

    // At root level an included control becomes the root.
    l = parse_files({{kLayout, "<Window><Include source=\"page.xml\"/></Window>"}, {"page.xml", page}});
    ASSERT_TRUE(l.root);
    EXPECT_EQ(l.root->name, "page");

    struct Case {
        const char* count;
        std::size_t children;
        // Null means that no particular warning is expected. A count of 0 is legal and includes
        // nothing, while an unreadable count falls back to one.
        const char* warning;
    } counts[] = {{"0", 0, nullptr}, {"-4", 0, "clamped to 0"}, {"250", 100, "clamped to 100"}, {"x", 1, "bad value"}};
    for (const Case& c : counts) {
        l = parse_files({{kLayout, std::string("<Window><Container><Include source=\"b.xml\" count=\"") + c.count +
                                       "\"/></Container></Window>"},
                         {"b.xml", "<Button/>"}});
        EXPECT_EQ(l.root->children.size(), c.children) << c.count;
        if (c.warning) {
            EXPECT_TRUE(has_warning(l, c.warning)) << c.count;
        }
    }

    // A cycle is cut where a file would include itself again.
    l = parse_files({{kLayout, "<Window><Container><Include source=\"a.xml\"/></Container></Window>"},
                     {"a.xml", "<Container name=\"a\"><Include source=\"b.xml\"/></Container>"},
                     {"b.xml", "<Container name=\"b\"><Include source=\"A.XML\"/></Container>"}});
    // The file is spelled a.xml first and A.XML in b.xml; the cycle must be found in spite of the
    // letter case.
    EXPECT_TRUE(has_warning(l, "include cycle"));
    // The outer container, a and b, each once.
    EXPECT_EQ(l.control_count, 3u);

    // Depth: a chain of ten files stops after eight levels.
    std::map<std::string, std::string> chain = {
        {kLayout, "<Window><Container><Include source=\"f0.xml\"/></Container></Window>"}};
    // Each file holds one container and includes the next, so every level adds exactly one control
    // and the count shows how deep the parser went.
    for (int i = 0; i < 10; ++i)
        chain["f" + std::to_string(i) + ".xml"] =
            "<Container name=\"c" + std::to_string(i) + "\"><Include source=\"f" + std::to_string(i + 1) + ".xml\"/></Container>";
    chain["f10.xml"] = "<Button/>";
    l = parse_files(chain);
    EXPECT_TRUE(has_warning(l, "nested deeper than 8"));
    // The outer container and c0 to c7; f8.xml would be the ninth level and is refused.
    EXPECT_EQ(l.control_count, 1u + 8u);

    // Growth: files that include each other many times stop at the caps.
    l = parse_files({{kLayout, "<Window><Container><Include source=\"x.xml\" count=\"100\"/></Container></Window>"},
                     {"x.xml", "<Container><Include source=\"y.xml\" count=\"100\"/></Container>"},
                     {"y.xml", "<Container><Include source=\"z.xml\" count=\"100\"/></Container>"},
                     {"z.xml", "<Container><Button/><Button/></Container>"}});
    // Uncut, this would give 100 * 100 * 100 copies of z.xml with three controls each, over three
    // million. The nesting is just three files deep and has no cycle, so only the caps on the
    // total can stop it.
    EXPECT_LE(l.control_count, LayoutLimits().max_controls);
    EXPECT_TRUE(has_warning(l, "the rest is skipped"));

    // A missing or broken include is skipped; the rest stays.
    l = parse_files({{kLayout, "<Window><Container><Include source=\"gone.xml\"/><Include source=\"bad.xml\"/>"
                               "<Button name=\"kept\"/></Container></Window>"},
                     {"bad.xml", "<Button"}});
    // Neither the file that is not there nor the one that is not well-formed leaves a partial
    // control behind.
    ASSERT_EQ(l.root->children.size(), 1u);
    EXPECT_EQ(child(l, 0).name, "kept");
    EXPECT_TRUE(has_warning(l, "\"gone.xml\""));
    EXPECT_TRUE(has_warning(l, "\"bad.xml\""));
}

TEST(ToolkitLayout, MalformedAndHostileLayouts) {
    // The 5000 elements are closed properly, so the text is well-formed and only the depth limit
    // can reject it.
    std::string deep;
    for (int i = 0; i < 5000; ++i) deep += "<Container>";
    for (int i = 0; i < 5000; ++i) deep += "</Container>";
    std::string many = "<Window><Container>";
    // The elements are of an unknown kind, so a limit on controls alone would not stop them; they
    // must be counted as elements.
    for (int i = 0; i < 1000000; ++i) many += "<a/>";
    many += "</Container></Window>";
    struct Case {
        const char* what;
        std::string xml;
        // Separates two grades of trouble: false when the document as a whole is refused, true
        // when only an element or attribute is dropped and the rest remains usable.
        bool loaded;
        const char* warning;
    } cases[] = {
        {"not well-formed", "<Window><Container></Window>", false, "not well-formed"},
        {"empty", "", false, "not well-formed"},
        {"wrong root", "<Layout><Container/></Layout>", false, "not <Window>"},
        {"entity declarations", "<!DOCTYPE w [<!ENTITY a \"aaaa\">]><Window/>", false, "document type"},
        {"unknown entity", "<Window><Label text=\"&bogus;\"/></Window>", false, "unknown entity"},
        {"deep nesting", "<Window>" + deep + "</Window>", false, "nested deeper"},
        {"a million elements", many, false, "more than"},
        {"huge attribute", "<Window><Label name=\"l\" text=\"" + std::string(1 << 20, 'x') + "\"/></Window>", true,
         "longer than"},
        {"unknown element", "<Window><Frame/><Label name=\"l\"/></Window>", true, "unknown element <Frame>"},
        {"no control", "<Window><Font name=\"a\"/></Window>", true, "holds no control"},
        {"two roots", "<Window><Label/><Label/></Window>", true, "already has its root control"},
        {"children of a label", "<Window><Label><Button/></Label></Window>", true, "holds no controls"},
    };
    for (const Case& c : cases) {
        const Layout l = parse(c.xml);
        EXPECT_EQ(l.loaded, c.loaded) << c.what;
        EXPECT_TRUE(has_warning(l, c.warning)) << c.what << ": " << (l.warnings.empty() ? "" : l.warnings[0]);
        // A refused layout must leave no half-built root, and its warning must name the file so
        // that the cause can be found.
        if (!c.loaded) {
            EXPECT_FALSE(l.root) << c.what;
            EXPECT_TRUE(has_warning(l, "layout/install_ui.xml")) << c.what;
        }
    }
    const Layout missing = parse_files({});
    // An unreadable main file is reported in the result like any other refusal, with the path it
    // was looked for under.
    EXPECT_FALSE(missing.loaded);
    EXPECT_FALSE(missing.root);
    EXPECT_TRUE(has_warning(missing, "\"layout/install_ui.xml\" cannot be read"));
}

TEST(ToolkitLayout, XmlDetails) {
    XmlElement root;
    std::string error;
    // BOM, declaration, comments, CDATA, character references, UTF-16.
    ASSERT_TRUE(parse_xml("\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- c --><W a='&#x4E2D;&#25991;' b=\"x\ty\">"
                          "text<![CDATA[<ignored>]]><?pi?><C/></W><!-- end -->",
                          root, error))
        << error;
    // The hexadecimal and the decimal reference both become UTF-8: 4E2D gives E4 B8 AD, and 25991,
    // which is 6587 in hex, gives E6 96 87.
    EXPECT_EQ(*root.attribute("a"), "\xE4\xB8\xAD\xE6\x96\x87");
    // A tab inside an attribute value is normalized to a blank, as XML requires.
    EXPECT_EQ(*root.attribute("b"), "x y");
    // Text, CDATA and processing instructions are read over and leave no child; only the element C
    // counts.
    EXPECT_EQ(root.children.size(), 1u);
    // The length is given because the text is full of zero bytes and would otherwise end at the
    // first one. Two bytes of byte order mark and ten units of two bytes make 22.
    const std::string utf16("\xFF\xFE<\0W\0 \0a\0=\0'\0\x2D\x4E'\0/\0>\0", 22);
    ASSERT_TRUE(parse_xml(utf16, root, error)) << error;
    EXPECT_EQ(*root.attribute("a"), "\xE4\xB8\xAD");
    // In order: a repeated attribute, an unquoted value, a wrong end tag, a second root, a bare <
    // in a value, an unfinished tag and a reference to character zero.
    for (const char* bad : {"<W a='1' a='2'/>", "<W a=1/>", "<W></X>", "<W/><W/>", "<W a='<'/>", "<W", "<W a='&#0;'/>"}) {
        EXPECT_FALSE(parse_xml(bad, root, error)) << bad;
        // Error texts must start with the line, so that a layout author can find the place.
        EXPECT_EQ(error.compare(0, 5, "line "), 0) << bad;
    }
}

TEST(ToolkitMarkup, LinksAreIndexedInTextOrder) {
    const MarkupText m = parse_markup("I agree to the {a http://x/licence}licence{/a} and {a}terms{/a}.{n}{b}Bold{/b} {x} {a");
    ASSERT_EQ(m.link_targets.size(), 2u);
    EXPECT_EQ(m.link_targets[0], "http://x/licence");
    // A link without a target uses its own text as the target.
    EXPECT_EQ(m.link_targets[1], "terms");
    std::string plain;
    int breaks = 0;
    // The runs are joined again, so the comparison below checks that no text is lost or doubled
    // wherever the runs are split.
    for (const TextRun& r : m.runs) {
        plain += r.text;
        breaks += r.line_break;
        if (r.text == "licence") {
            EXPECT_EQ(r.link, 0);
        }
        if (r.text == "terms") {
            EXPECT_EQ(r.link, 1);
        }
        if (r.text == "Bold") {
            EXPECT_TRUE(r.bold);
        }
    }
    // The break carries no text, hence "terms.Bold". The unknown tag {x} and the unclosed {a at
    // the end stay as plain text.
    EXPECT_EQ(plain, "I agree to the licence and terms.Bold {x} {a");
    EXPECT_EQ(breaks, 1);
}

TEST(ToolkitZip, ReadsStoredAndDeflatedEntries) {
    // A single repeated character deflates to a tiny fraction, so reading it back tests output
    // that is far larger than its input.
    const std::string big(100000, 'z');
    const std::string zip = toolkit_test::make_zip(
        {{"layout/install_ui.xml", "<Window/>", true}, {"img\\a.png", "PNG", false}, {"big.bin", big, true},
         {"empty.txt", "", true}, {"dir/", "", false}});
    ZipReader r;
    std::string error, out;
    ASSERT_TRUE(r.open(zip.data(), zip.size(), &error)) << error;
    EXPECT_EQ(r.names().size(), 4u);  // the folder entry is no file
    ASSERT_TRUE(r.read("layout/install_ui.xml", out, &error)) << error;
    EXPECT_EQ(out, "<Window/>");
    // Stored as img\a.png and asked for with a leading slash and forward slashes: both spellings
    // must lead to the same entry. The next read shows that letter case does not matter either.
    ASSERT_TRUE(r.read("/img/a.png", out, &error)) << error;
    EXPECT_EQ(out, "PNG");
    ASSERT_TRUE(r.read("LAYOUT/Install_UI.xml", out, &error));
    ASSERT_TRUE(r.read("big.bin", out, &error)) << error;
    EXPECT_EQ(out, big);
    ASSERT_TRUE(r.read("empty.txt", out, &error)) << error;
    // An empty entry is a success, and the 100000 characters left in out by the read before must
    // be gone.
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(r.read("missing.xml", out, &error));
    // Data in front of the archive (as in a self-extracting file) is allowed for.
    const std::string prefixed = std::string(37, 'P') + zip;
    ASSERT_TRUE(r.open(prefixed.data(), prefixed.size(), &error)) << error;
    ASSERT_TRUE(r.read("big.bin", out, &error)) << error;
    EXPECT_EQ(out, big);
}

TEST(ToolkitZip, DamagedArchivesFailSafely) {
    const std::string zip = toolkit_test::make_zip({{"a.xml", std::string(3000, 'a') + "<Window/>", true},
                                                    {"b.bin", std::string(500, 'b'), false}});
    // The end record takes 22 bytes, and each of the two directory headers takes 46 plus a name of
    // five characters. This offset is thus the header of a.xml, the entry that is read below.
    const std::size_t cd = zip.size() - 22 - (46 + 5) * 2;  // start of the central directory
    // Works on a copy, so the damages do not add up. The value is written with its low byte first,
    // as zip fields are.
    auto patched = [&](std::size_t offset, std::uint32_t value, int bytes) {
        std::string z = zip;
        for (int i = 0; i < bytes; ++i) z[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        return z;
    };
    struct Case {
        const char* what;
        std::string bytes;
        // Damage to the directory as a whole must already fail in open. Damage to one entry lets
        // the archive open and shows up when that entry is read.
        bool opens;
    } cases[] = {
        {"central offset past the end", patched(zip.size() - 22 + 16, 0x7FFFFFFF, 4), false},
        {"central size past the end", patched(zip.size() - 22 + 12, 0x7FFFFFFF, 4), false},
        {"entry count too high", patched(zip.size() - 22 + 10, 500, 2), false},
        {"zip64 marker", patched(zip.size() - 22 + 16, 0xFFFFFFFF, 4), false},
        {"name length past the directory", patched(cd + 28, 0xFFFF, 2), false},
        {"local offset past the end", patched(cd + 42, 0x7FFFFFF0, 4), true},
        {"compressed size too large", patched(cd + 20, 0x7FFFFFF0, 4), true},
        {"declared size too large", patched(cd + 24, 0x7FFFFFF0, 4), true},
        {"declared size too small", patched(cd + 24, 10, 4), true},
        {"wrong CRC", patched(cd + 16, 0x12345678, 4), true},
        {"unknown method", patched(cd + 10, 99, 2), true},
        {"encrypted", patched(cd + 8, 1, 2), true},
        {"damaged deflate data", patched(30 + 5 + 2, 0xFFFFFFFF, 4), true},
        {"local name length past the end", patched(26, 0xFFFF, 2), true},
    };
    for (const Case& c : cases) {
        ZipReader r;
        std::string error, out;
        EXPECT_EQ(r.open(c.bytes.data(), c.bytes.size(), &error), c.opens) << c.what << ": " << error;
        if (c.opens) {
            EXPECT_FALSE(r.read("a.xml", out, &error)) << c.what;
            // A failed read must also say why; an empty error text counts as a failure.
            EXPECT_FALSE(error.empty()) << c.what;
        }
    }
    // Every truncation: no crash, and nothing read that is not whole.
    for (std::size_t n = 0; n < zip.size(); ++n) {
        ZipReader r;
        std::string out;
        // The error argument is left out here and in the read, as it is optional in both.
        if (r.open(zip.data(), n)) {
            if (r.read("a.xml", out)) {
                // 3000 letters and the nine characters of <Window/>. A shorter archive may be
                // refused, but a read that reports success must deliver the entry whole.
                EXPECT_EQ(out.size(), 3009u) << n;
            }
        }
    }
    ZipReader none;
    EXPECT_FALSE(none.open(nullptr, 0));
    std::string out;
    // A reader that has nothing open must refuse to read.
    EXPECT_FALSE(none.read("a.xml", out));
}

// Inputs the fuzz target found troublesome (toolkit_fixtures/regressions),
// fed the way the fuzz target feeds them: a layout that includes itself, or
// a skin archive.
TEST(ToolkitRegressions, FuzzFindingsParseWithinBounds) {
    // The fixture folder is looked up on drive Z:, so that drive must lead to the source tree when
    // the test runs.
    const std::string dir = std::string("Z:") + ZEP_TOOLKIT_FIXTURES + "/regressions/";
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA((dir + "*").c_str(), &found);
    ASSERT_NE(find, INVALID_HANDLE_VALUE) << dir;
    int files = 0;
    do {
        // Also skips the "." and ".." entries. In a do loop continue goes to the condition, so the
        // next file is still fetched.
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        std::ifstream in(dir + found.cFileName, std::ios::binary);
        const std::string input((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ++files;
        // The first two bytes choose the way in: zip data starts with PK, anything else is treated
        // as layout text.
        if (input.compare(0, 2, "PK") == 0) {
            ZipReader zip;
            if (zip.open(input.data(), input.size())) {
                std::string out;
                // The results are ignored on purpose; damaged entries may fail, they just must not
                // crash or hang.
                for (const std::string& name : zip.names()) zip.read(name, out);
            }
            continue;
        }
        SkinFiles self;
        // Every path yields the same input, so any include in it includes the file itself. The
        // lambda refers to input, which lives for one pass of the loop, as does self.
        self.read = [&input](const std::string&, std::string& text, std::string&) {
            text = input;
            return true;
        };
        self.exists = [](const std::string&) { return true; };
        const Layout l = parse_layout(self, kLayout);
        EXPECT_LE(l.control_count, LayoutLimits().max_controls) << found.cFileName;
    } while (FindNextFileA(find, &found));
    FindClose(find);
    // Without this an empty folder would let the test pass with nothing checked.
    EXPECT_GT(files, 0);
}

TEST(ToolkitLayout, TheTotalReadForIncludesIsBounded) {
    // A large file included many times: reading stops at the total bound.
    LayoutLimits limits;
    limits.max_total_size = 200000;
    // 50000 blanks and 23 characters of tags make 50023 bytes for each include. Three come to
    // 150069 and fit under 200000; a fourth would reach 200092.
    const std::string big = "<Container>" + std::string(50000, ' ') + "</Container>";
    const Layout l = parse_files({{kLayout, "<Window><Container><Include source=\"big.xml\"/><Include source=\"big.xml\"/>"
                                            "<Include source=\"big.xml\"/><Include source=\"big.xml\"/>"
                                            "<Include source=\"big.xml\"/></Container></Window>"},
                                  {"big.xml", big}},
                                 limits);
    EXPECT_TRUE(l.loaded);
    // The file counts again for every include, though it is the same one each time. Reaching the
    // bound drops the remaining includes but keeps the layout and the three containers already
    // built.
    EXPECT_EQ(l.root->children.size(), 3u);
    EXPECT_TRUE(has_warning(l, "bytes of layout read"));
}

TEST(ToolkitSkinCheck, ReportsArchiveAndLayoutProblems) {
    std::string zip = toolkit_test::make_zip({{"layout/install_ui.xml", "<Window><Label bkimage=\"gone.png\"/></Window>"},
                                              {"b.bin", std::string(100, 'b'), false}});
    SkinReport r = check_skin_archive(zip.data(), zip.size());
    EXPECT_TRUE(r.archive_ok);
    // A missing image is listed as a problem but does not make the layout itself bad.
    EXPECT_TRUE(r.layout_ok);
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_NE(r.problems[0].find("\"gone.png\" not found"), std::string::npos);
    zip[zip.size() - 22 - 46 - 5 + 16] ^= 1;  // the CRC of b.bin
    r = check_skin_archive(zip.data(), zip.size());
    EXPECT_TRUE(r.layout_ok);
    // The missing image and now the damaged b.bin. The layout never mentions b.bin, so the check
    // has to read every entry and not only those in use.
    EXPECT_EQ(r.problems.size(), 2u);
    // Ten bytes cannot even hold the 22 of the end record, so there is no archive and hence no
    // layout.
    r = check_skin_archive(zip.data(), 10);
    EXPECT_FALSE(r.archive_ok);
    EXPECT_FALSE(r.layout_ok);
    const std::string no_layout = toolkit_test::make_zip({{"other.xml", "<Window/>"}});
    r = check_skin_archive(no_layout.data(), no_layout.size());
    // The two results are separate: an archive can be sound and still lack the layout file.
    EXPECT_TRUE(r.archive_ok);
    EXPECT_FALSE(r.layout_ok);
}
