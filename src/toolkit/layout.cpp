/*
 * Turns a layout file and the files it includes into a tree of control descriptions plus window
 * settings, fonts and image resources. The root document must be a <Window>; its attributes are
 * read first, then its children in document order, recursing through includes and nested controls.
 * Two tables drive the work: one maps element names to kinds, the other maps attribute names to
 * description fields and to the kinds that take them. Problems become warnings and parsing goes on
 * with what is usable, while limits on size, controls and includes end the work early and keep
 * what was built so far.
 */
#include "toolkit/layout.h"

#include <cstring>
#include <map>

#include "toolkit/xml_reader.h"

namespace ui {

namespace {

struct KindName {
    const char* element;
    const char* class_name;
    ControlKind kind;
};

// The single source for all three lookups at the end of the file: element to kind, kind to class
// name and kind to element. The searches are linear and take the first match, so each kind and
// each element name should appear once. A kind without a row is reported as "ControlUI" and
// "Control".
const KindName kKinds[] = {
    {"Control", "ControlUI", ControlKind::Control},
    {"Container", "ContainerUI", ControlKind::Container},
    {"VerticalLayout", "VerticalLayoutUI", ControlKind::VerticalLayout},
    {"HorizontalLayout", "HorizontalLayoutUI", ControlKind::HorizontalLayout},
    {"TileLayout", "TileLayoutUI", ControlKind::TileLayout},
    {"TabLayout", "TabLayoutUI", ControlKind::TabLayout},
    {"ChildLayout", "ChildLayoutUI", ControlKind::ChildLayout},
    {"Label", "LabelUI", ControlKind::Label},
    {"Text", "TextUI", ControlKind::Text},
    {"Button", "ButtonUI", ControlKind::Button},
    {"Option", "OptionUI", ControlKind::Option},
    {"CheckBox", "CheckBoxUI", ControlKind::CheckBox},
    {"Edit", "EditUI", ControlKind::Edit},
    {"RichEdit", "RichEditUI", ControlKind::RichEdit},
    {"Progress", "ProgressUI", ControlKind::Progress},
    {"Slider", "SliderUI", ControlKind::Slider},
    {"ScrollBar", "ScrollBarUI", ControlKind::ScrollBar},
    {"Combo", "ComboUI", ControlKind::Combo},
    {"List", "ListUI", ControlKind::List},
    {"ListHeader", "ListHeaderUI", ControlKind::ListHeader},
    {"ListHeaderItem", "ListHeaderItemUI", ControlKind::ListHeaderItem},
    {"ListLabelElement", "ListLabelElementUI", ControlKind::ListLabelElement},
    {"ListTextElement", "ListTextElementUI", ControlKind::ListTextElement},
    {"ListContainerElement", "ListContainerElementUI", ControlKind::ListContainerElement},
    {"TreeView", "TreeViewUI", ControlKind::TreeView},
    {"TreeNode", "TreeNodeUI", ControlKind::TreeNode},
    {"DateTime", "DateTimeUI", ControlKind::DateTime},
    {"GifAnim", "GifAnimUI", ControlKind::GifAnim},
    {"ActiveX", "ActiveXUI", ControlKind::ActiveX},
    {"WebBrowser", "WebBrowserUI", ControlKind::WebBrowser},
    {"Flash", "FlashUI", ControlKind::Flash},
};

// Attribute groups: a kind takes the attributes of every group in its mask.
enum : unsigned {
    // Each group is one bit, so masks combine with | and are tested with &. A new group has to
    // take the next free power of two, or it would overlap an existing one.
    G_ALL = 1, G_CONTAINER = 2, G_VLAYOUT = 4, G_HLAYOUT = 8, G_TAB = 16,
    G_LABEL = 32, G_BUTTON = 64, G_OPTION = 128, G_EDIT = 256, G_PROGRESS = 512,
};

// Gives the attribute mask of a kind. It also decides nesting, because is_container_kind() tests
// G_CONTAINER here: adding that bit to a kind lets it hold children as well. For example Option
// yields 1 + 32 + 64 + 128 = 225 and Button 1 + 32 + 64 = 97, so "selected" (group 128) is
// accepted on an Option and reported as unknown on a Button.
unsigned kind_groups(ControlKind kind) {
    switch (kind) {
    case ControlKind::Container: case ControlKind::TileLayout: case ControlKind::ChildLayout:
    case ControlKind::List: case ControlKind::ListHeader: case ControlKind::ListContainerElement:
    case ControlKind::TreeView: case ControlKind::TreeNode: case ControlKind::Combo: case ControlKind::RichEdit:
        return G_ALL | G_CONTAINER;
    case ControlKind::VerticalLayout: return G_ALL | G_CONTAINER | G_VLAYOUT;
    case ControlKind::HorizontalLayout: return G_ALL | G_CONTAINER | G_HLAYOUT;
    case ControlKind::TabLayout: return G_ALL | G_CONTAINER | G_TAB;
    case ControlKind::Label: case ControlKind::Text: case ControlKind::ListHeaderItem:
    case ControlKind::ListLabelElement: case ControlKind::ListTextElement: case ControlKind::DateTime:
        return G_ALL | G_LABEL;
    case ControlKind::Button: return G_ALL | G_LABEL | G_BUTTON;
    case ControlKind::Option: case ControlKind::CheckBox: return G_ALL | G_LABEL | G_BUTTON | G_OPTION;
    case ControlKind::Edit: return G_ALL | G_LABEL | G_EDIT;
    case ControlKind::Progress: case ControlKind::Slider: return G_ALL | G_LABEL | G_PROGRESS;
    // Kinds not listed above, such as ScrollBar or Flash, take the common attributes and hold no
    // children. A newly added kind lands here until it gets its own case.
    default: return G_ALL;
    }
}

enum class Type { Int, Bool, Color, Rect, Size, Text, Image, Special };

// One row of the attribute table. `type` tells which member pointer is set; the others stay null
// and must not be dereferenced. Special rows set none of them and are handled by name in
// Builder::special().
struct ControlAttr {
    const char* name;
    unsigned groups;
    Type type;
    int ControlDesc::*i = nullptr;
    bool ControlDesc::*b = nullptr;
    Color ControlDesc::*c = nullptr;
    Rect ControlDesc::*r = nullptr;
    Size ControlDesc::*s = nullptr;
    std::string ControlDesc::*t = nullptr;
    ImageDesc ControlDesc::*img = nullptr;
};

// These one-letter helpers build a table row while keeping `type` and the filled member pointer in
// step: the parameter type of each accepts just the field type that set_attribute() will later
// write through that pointer.
ControlAttr I(const char* n, unsigned g, int ControlDesc::*m) { ControlAttr a{n, g, Type::Int}; a.i = m; return a; }
ControlAttr B(const char* n, unsigned g, bool ControlDesc::*m) { ControlAttr a{n, g, Type::Bool}; a.b = m; return a; }
ControlAttr C(const char* n, unsigned g, Color ControlDesc::*m) { ControlAttr a{n, g, Type::Color}; a.c = m; return a; }
ControlAttr R(const char* n, unsigned g, Rect ControlDesc::*m) { ControlAttr a{n, g, Type::Rect}; a.r = m; return a; }
ControlAttr S(const char* n, unsigned g, Size ControlDesc::*m) { ControlAttr a{n, g, Type::Size}; a.s = m; return a; }
ControlAttr T(const char* n, unsigned g, std::string ControlDesc::*m) { ControlAttr a{n, g, Type::Text}; a.t = m; return a; }
ControlAttr G(const char* n, unsigned g, ImageDesc ControlDesc::*m) { ControlAttr a{n, g, Type::Image}; a.img = m; return a; }
// A row without a target field. Every name entered this way needs a branch in Builder::special(),
// which otherwise returns false and has the value reported as bad.
ControlAttr X(const char* n, unsigned g) { return ControlAttr{n, g, Type::Special}; }

using D = ControlDesc;

// The table is built on the first call and lives until the program ends, so pointers to its rows
// stay valid. A row may name several groups, and sharing one of them with the kind is enough:
// "sepimm" has 4 | 8 = 12, and a VerticalLayout mask of 7 matches because 7 & 12 is 4.
const std::vector<ControlAttr>& control_attrs() {
    static const std::vector<ControlAttr> table = {
        T("name", G_ALL, &D::name), T("text", G_ALL, &D::text), T("tooltip", G_ALL, &D::tooltip),
        T("userdata", G_ALL, &D::userdata), T("shortcut", G_ALL, &D::shortcut), T("virtualwnd", G_ALL, &D::virtualwnd),
        G("bkimage", G_ALL, &D::bkimage), G("normalimage", G_ALL, &D::normalimage), G("hotimage", G_ALL, &D::hotimage),
        G("pushedimage", G_ALL, &D::pushedimage), G("focusedimage", G_ALL, &D::focusedimage),
        G("disabledimage", G_ALL, &D::disabledimage), G("foreimage", G_ALL, &D::foreimage),
        X("pos", G_ALL), R("relativepos", G_ALL, &D::relativepos), R("padding", G_ALL, &D::padding),
        C("bkcolor", G_ALL, &D::bkcolor), C("bkcolor1", G_ALL, &D::bkcolor1), C("bkcolor2", G_ALL, &D::bkcolor2),
        C("bkcolor3", G_ALL, &D::bkcolor3), C("bordercolor", G_ALL, &D::bordercolor),
        C("focusbordercolor", G_ALL, &D::focusbordercolor), B("colorhsl", G_ALL, &D::colorhsl),
        X("bordersize", G_ALL), X("leftbordersize", G_ALL), X("topbordersize", G_ALL), X("rightbordersize", G_ALL),
        X("bottombordersize", G_ALL), I("borderstyle", G_ALL, &D::borderstyle), S("borderround", G_ALL, &D::borderround),
        I("width", G_ALL, &D::width), I("height", G_ALL, &D::height), I("minwidth", G_ALL, &D::minwidth),
        I("minheight", G_ALL, &D::minheight), I("maxwidth", G_ALL, &D::maxwidth), I("maxheight", G_ALL, &D::maxheight),
        B("enabled", G_ALL, &D::enabled), B("mouse", G_ALL, &D::mouse), B("keyboard", G_ALL, &D::keyboard),
        B("visible", G_ALL, &D::visible), B("float", G_ALL, &D::floating), B("menu", G_ALL, &D::menu),

        R("inset", G_CONTAINER, &D::inset), B("mousechild", G_CONTAINER, &D::mousechild),
        B("vscrollbar", G_CONTAINER, &D::vscrollbar), B("hscrollbar", G_CONTAINER, &D::hscrollbar),
        X("vscrollbarstyle", G_CONTAINER), X("hscrollbarstyle", G_CONTAINER),
        I("childpadding", G_CONTAINER, &D::childpadding), I("scrollstepsize", G_CONTAINER, &D::scrollstepsize),
        I("sepheight", G_VLAYOUT, &D::sepheight), I("sepwidth", G_HLAYOUT, &D::sepwidth),
        B("sepimm", G_VLAYOUT | G_HLAYOUT, &D::sepimm), I("selectedid", G_TAB, &D::selectedid),

        X("align", G_LABEL), X("valign", G_LABEL), B("endellipsis", G_LABEL, &D::endellipsis),
        I("font", G_LABEL, &D::font), C("textcolor", G_LABEL, &D::textcolor),
        C("disabledtextcolor", G_LABEL, &D::disabledtextcolor), R("textpadding", G_LABEL, &D::textpadding),
        B("showhtml", G_LABEL, &D::showhtml), B("autocalcwidth", G_LABEL, &D::autocalcwidth),

        G("hotforeimage", G_BUTTON, &D::hotforeimage), G("pushedforeimage", G_BUTTON, &D::pushedforeimage),
        C("hotbkcolor", G_BUTTON, &D::hotbkcolor), C("hottextcolor", G_BUTTON, &D::hottextcolor),
        C("pushedtextcolor", G_BUTTON, &D::pushedtextcolor), C("focusedtextcolor", G_BUTTON, &D::focusedtextcolor),
        I("bindtabindex", G_BUTTON, &D::bindtabindex), T("bindtablayoutname", G_BUTTON, &D::bindtablayoutname),
        B("multiline", G_BUTTON, &D::multiline), C("disabledbkcolor", G_BUTTON, &D::disabledbkcolor),
        C("disabledbordercolor", G_BUTTON, &D::disabledbordercolor),

        T("group", G_OPTION, &D::group), B("selected", G_OPTION, &D::selected),
        G("selectedimage", G_OPTION, &D::selectedimage), G("selectedhotimage", G_OPTION, &D::selectedhotimage),
        G("selectedpushedimage", G_OPTION, &D::selectedpushedimage),
        G("selectedforeimage", G_OPTION, &D::selectedforeimage), C("selectedbkcolor", G_OPTION, &D::selectedbkcolor),
        C("selectedtextcolor", G_OPTION, &D::selectedtextcolor),

        B("readonly", G_EDIT, &D::readonly), B("numberonly", G_EDIT, &D::numberonly), B("password", G_EDIT, &D::password),
        T("passwordchar", G_EDIT, &D::passwordchar), X("maxchar", G_EDIT), T("tipvalue", G_EDIT, &D::tipvalue),
        C("tipvaluecolor", G_EDIT, &D::tipvaluecolor), C("nativetextcolor", G_EDIT, &D::nativetextcolor),
        C("nativebkcolor", G_EDIT, &D::nativebkcolor),

        B("hor", G_PROGRESS, &D::hor), I("min", G_PROGRESS, &D::min), I("max", G_PROGRESS, &D::max),
        I("value", G_PROGRESS, &D::value), B("isstretchfore", G_PROGRESS, &D::isstretchfore),
    };
    return table;
}

// Compares names exactly, including case, and returns the first match or nullptr. It ignores the
// groups, so the caller still has to check that the control's kind takes the attribute.
const ControlAttr* find_control_attr(const std::string& name) {
    for (const ControlAttr& a : control_attrs())
        if (name == a.name) return &a;
    return nullptr;
}

// Keeps quoted values in warnings to 80 bytes at most: 80 bytes pass unchanged, while 81 become
// the first 77 plus three dots.
std::string shorten(const std::string& value) {
    return value.size() <= 80 ? value : value.substr(0, 77) + "...";
}

// Folds A to Z only and leaves other bytes alone, so the result does not depend on the locale and
// bytes of multi-byte characters are not altered. It is used for the file names compared in the
// include cycle check.
std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

using AttrList = std::vector<std::pair<std::string, std::string>>;

// Holds the state of one parse. It keeps references to the file callbacks, the limits and the
// output, so all three must outlive it. The counters and defaults are not reset between runs, so
// each layout needs a new Builder.
class Builder {
public:
    Builder(const SkinFiles& files, const LayoutLimits& limits, Layout& out)
        : files_(files), limits_(limits), out_(out) {}

    // Parses the root file. `loaded` becomes true once the file was read, is well-formed and has a
    // <Window> root; later trouble inside it leaves the flag true and shows up as warnings. A
    // layout without a control therefore still counts as loaded.
    void run(const std::string& path) {
        XmlElement doc;
        if (!load(path, doc, nullptr)) return;
        if (doc.name != "Window") {
            out_.warnings.push_back(path + ":" + std::to_string(doc.line) + ": root element is <" + doc.name +
                                    ">, not <Window>: no controls");
            return;
        }
        out_.loaded = true;
        window_attributes(doc, path);
        // The root file goes on the chain too, so an include that leads back to it is recognised
        // as a cycle.
        chain_.push_back(lower_ascii(path));
        Target root_target{nullptr, &out_.root};
        window_children(doc, path, root_target, 0);
        chain_.pop_back();
        if (!out_.root) out_.warnings.push_back(path + ": the layout holds no control");
    }

private:
    // Where built controls go: a container's children or the root slot.
    struct Target {
        // Exactly one of the two pointers is set. add_control() tests `root` first: when it is
        // set, a single control is accepted; otherwise controls are appended to `children`.
        std::vector<ControlDesc>* children;
        std::unique_ptr<ControlDesc>* root;
    };

    // Stops the list from growing without bound when a layout is badly broken. Messages are added
    // while fewer than 1000 are held; at exactly 1000 one closing note is added, which makes 1001,
    // and from then on neither branch applies.
    void warn(const std::string& file, int line, const std::string& text) {
        if (out_.warnings.size() < 1000) out_.warnings.push_back(file + ":" + std::to_string(line) + ": " + text);
        else if (out_.warnings.size() == 1000) out_.warnings.push_back("further warnings suppressed");
    }

    // Reads and parses one file, returning false with a warning on any failure. `from` is null for
    // the root file and otherwise only changes the wording. The size limits are applied before
    // parse_xml(), so a file that exceeds them is not parsed.
    bool load(const std::string& path, XmlElement& doc, const XmlElement* from) {
        std::string text, error;
        const std::string where = from ? " (included)" : "";
        if (!files_.read || !files_.read(path, text, error)) {
            out_.warnings.push_back("layout file \"" + path + "\"" + where + " cannot be read: " + error);
            return false;
        }
        if (text.size() > limits_.max_file_size) {
            out_.warnings.push_back("layout file \"" + path + "\"" + where + " is larger than " +
                                    std::to_string(limits_.max_file_size) + " bytes");
            return false;
        }
        // The sum covers all files read during this parse. With a limit of 100 bytes, files of 60
        // and 50 give 110: the second is refused and capped_ ends the whole build, unlike a file
        // that is merely too large by itself, which is just skipped.
        total_size_ += text.size();
        if (total_size_ > limits_.max_total_size) {
            capped_ = true;
            out_.warnings.push_back("layout file \"" + path + "\"" + where + ": more than " +
                                    std::to_string(limits_.max_total_size) + " bytes of layout read: the rest is skipped");
            return false;
        }
        if (!parse_xml(text, doc, error)) {
            out_.warnings.push_back("layout file \"" + path + "\"" + where + " is not well-formed: " + error);
            return false;
        }
        return true;
    }

    // Applies the attributes of the root <Window> to the window description. Boolean values cannot
    // fail here, so they leave `ok` true; the other parsers report a bad value through it.
    void window_attributes(const XmlElement& el, const std::string& file) {
        WindowDesc& w = out_.window;
        for (const auto& a : el.attributes) {
            const std::string& n = a.first;
            const std::string& v = a.second;
            bool ok = true;
            if (n == "size") ok = parse_size(v, w.size) ;
            else if (n == "mininfo") ok = parse_size(v, w.mininfo);
            else if (n == "maxinfo") ok = parse_size(v, w.maxinfo);
            else if (n == "roundcorner") ok = parse_size(v, w.roundcorner);
            else if (n == "shadowposition") ok = parse_size(v, w.shadowposition);
            else if (n == "sizebox") ok = parse_rect(v, w.sizebox);
            else if (n == "caption") ok = parse_rect(v, w.caption);
            else if (n == "richeditcorner") ok = parse_rect(v, w.richeditcorner);
            else if (n == "shadowcorner") ok = parse_rect(v, w.shadowcorner);
            else if (n == "alpha") ok = parse_int(v, w.alpha);
            else if (n == "shadowsize") ok = parse_int(v, w.shadowsize);
            else if (n == "shadowsharpness") ok = parse_int(v, w.shadowsharpness);
            else if (n == "shadowdarkness") ok = parse_int(v, w.shadowdarkness);
            else if (n == "bktrans") w.bktrans = parse_bool(v);
            else if (n == "gdiplustext") w.gdiplustext = parse_bool(v);
            else if (n == "showshadow") w.showshadow = parse_bool(v);
            else if (n == "disabledfontcolor") ok = parse_color(v, w.disabledfontcolor);
            else if (n == "defaultfontcolor") ok = parse_color(v, w.defaultfontcolor);
            else if (n == "linkfontcolor") ok = parse_color(v, w.linkfontcolor);
            else if (n == "linkhoverfontcolor") ok = parse_color(v, w.linkhoverfontcolor);
            else if (n == "selectedcolor") ok = parse_color(v, w.selectedcolor);
            else if (n == "shadowcolor") ok = parse_color(v, w.shadowcolor);
            else if (n == "shadowimage") w.shadowimage = v;
            else {
                warn(file, el.line, "<Window>: unknown attribute \"" + n + "\" ignored");
                continue;
            }
            // A size that parses can still be out of range. Both sides must lie in 1 to 10000,
            // otherwise the default size is put back as a pair: a width of 0 with a height of 500
            // discards the 500 too.
            if (ok && n == "size" && (w.size.cx <= 0 || w.size.cy <= 0 || w.size.cx > 10000 || w.size.cy > 10000)) {
                w.size = WindowDesc().size;
                ok = false;
            }
            if (!ok) warn(file, el.line, "<Window>: bad value \"" + shorten(v) + "\" of attribute \"" + n + "\" ignored");
        }
    }

    // The children of a <Window>: resources, includes and the control.
    void window_children(const XmlElement& win, const std::string& file, Target target, int depth) {
        for (const XmlElement& el : win.children) {
            if (capped_) return;
            // Left unset on purpose of control_kind_of(), which writes it only when it returns
            // true; here just the yes or no answer is used.
            ControlKind kind;
            if (el.name == "Font") font(el, file);
            else if (el.name == "Image") image(el, file);
            else if (el.name == "Default") default_attrs(el, file);
            else if (el.name == "Include") include(el, file, target, depth);
            else if (control_kind_of(el.name, kind)) add_control(el, file, target, depth);
            else warn(file, el.line, "unknown element <" + el.name + "> ignored");
        }
    }

    // Collects one font and appends it if it has a name. A size outside 1 to 500 is reported and
    // the default of the description stays.
    void font(const XmlElement& el, const std::string& file) {
        FontDesc f;
        for (const auto& a : el.attributes) {
            const std::string& n = a.first;
            const std::string& v = a.second;
            if (n == "name") f.name = v;
            else if (n == "size") {
                int size = 0;
                if (parse_int(v, size) && size > 0 && size <= 500) f.size = size;
                else warn(file, el.line, "<Font>: bad value \"" + shorten(v) + "\" of attribute \"size\" ignored");
            } else if (n == "bold") f.bold = parse_bool(v);
            else if (n == "underline") f.underline = parse_bool(v);
            else if (n == "italic") f.italic = parse_bool(v);
            else if (n == "default") f.is_default = parse_bool(v);
            else warn(file, el.line, "<Font>: unknown attribute \"" + n + "\" ignored");
        }
        // A nameless font takes no place in the list, so the fonts after it get indexes as if it
        // were not there.
        if (f.name.empty()) {
            warn(file, el.line, "<Font> without \"name\" adds no font");
            return;
        }
        if (out_.fonts.size() >= 1000) {
            warn(file, el.line, "too many fonts: <Font> ignored");
            return;
        }
        // The index is taken before push_back, so it is the place the font is about to get: with
        // three fonts stored it is 3. If several fonts are marked as default, the last accepted
        // one wins.
        if (f.is_default) out_.default_font = static_cast<int>(out_.fonts.size());
        out_.fonts.push_back(f);
    }

    void image(const XmlElement& el, const std::string& file) {
        ImageResource r;
        for (const auto& a : el.attributes) {
            if (a.first == "name") r.name = a.second;
            else if (a.first == "restype") r.restype = a.second;
            else if (a.first == "mask") {
                // has_mask follows the parse result, so a mask colour that cannot be read leaves
                // the image marked as having no mask.
                r.has_mask = parse_color(a.second, r.mask);
                if (!r.has_mask) warn(file, el.line, "<Image>: bad value \"" + shorten(a.second) + "\" of attribute \"mask\" ignored");
            } else warn(file, el.line, "<Image>: unknown attribute \"" + a.first + "\" ignored");
        }
        if (r.name.empty()) {
            warn(file, el.line, "<Image> without \"name\" ignored");
            return;
        }
        // A missing image is only reported; the resource is still recorded. The callback is
        // optional, and without it no check is made.
        if (files_.exists && !files_.exists(r.name))
            warn(file, el.line, "<Image>: image \"" + shorten(r.name) + "\" not found in the skin");
        if (out_.images.size() < 10000) out_.images.push_back(r);
    }

    // Stores attribute values for one element name. They are only split here; whether the kind
    // takes them and whether they are valid is found out when set_attribute() applies them to a
    // control, so one bad default can warn once per control built.
    void default_attrs(const XmlElement& el, const std::string& file) {
        const std::string* name = el.attribute("name");
        const std::string* value = el.attribute("value");
        ControlKind kind;
        if (!name || !value) {
            warn(file, el.line, "<Default> needs \"name\" and \"value\": ignored");
            return;
        }
        if (!control_kind_of(*name, kind)) {
            warn(file, el.line, "<Default>: \"" + shorten(*name) + "\" is no control element: ignored");
            return;
        }
        AttrList list;
        std::string error;
        // The length test comes first, so an overlong value is not parsed at all. `error` is then
        // still empty, which is how the message below knows to say "too long".
        if (value->size() > limits_.max_value_length || !parse_attribute_list(*value, list, error)) {
            warn(file, el.line, "<Default name=\"" + *name + "\">: bad \"value\": " + (error.empty() ? "too long" : error));
            return;
        }
        // A second <Default> for the same element replaces the whole list instead of merging with
        // it. The map is shared by all files of the layout, so a default set in an included file
        // also applies to controls that follow the <Include>. Both maps must be written together,
        // as build() looks up the position for each list it finds.
        defaults_[*name] = list;
        default_lines_[*name] = {file, el.line};
    }

    // Inserts the contents of another file at this point, `count` times. The file is read and
    // parsed once and the parsed document is built repeatedly, so every copy gets its own control
    // descriptions. Controls go to the target of the including element and keep its depth.
    void include(const XmlElement& el, const std::string& file, Target target, int depth) {
        const std::string* source = el.attribute("source");
        int count = 1;
        if (const std::string* c = el.attribute("count")) {
            if (!parse_int(*c, count)) {
                warn(file, el.line, "<Include>: bad value \"" + shorten(*c) + "\" of attribute \"count\": 1 taken");
                count = 1;
            } else if (count < 0 || count > limits_.max_include_count) {
                // Only values outside the range get here, so the result is one of the two ends: -3
                // becomes 0, and anything too large becomes the limit.
                const int clamped = count < 0 ? 0 : limits_.max_include_count;
                warn(file, el.line, "<Include>: \"count\" " + std::to_string(count) + " clamped to " + std::to_string(clamped));
                count = clamped;
            }
        }
        for (const auto& a : el.attributes)
            if (a.first != "source" && a.first != "count")
                warn(file, el.line, "<Include>: unknown attribute \"" + a.first + "\" ignored");
        if (!source || source->empty()) {
            warn(file, el.line, "<Include> without \"source\" ignored");
            return;
        }
        const std::string key = lower_ascii(*source);
        // Only files currently being included are compared, so the same file may be included twice
        // side by side but not from within itself. The names are compared with ASCII case ignored,
        // matching how they were pushed.
        for (const std::string& f : chain_)
            if (f == key) {
                warn(file, el.line, "<Include source=\"" + shorten(*source) + "\">: include cycle, skipped");
                return;
            }
        // The chain also holds the root file, so its size is one more than the number of includes
        // around this one. With a limit of 8, size 8 means the root plus seven includes and an
        // eighth level is still allowed; size 9 is refused.
        if (static_cast<int>(chain_.size()) > limits_.max_include_depth) {
            warn(file, el.line, "<Include source=\"" + shorten(*source) + "\">: includes nested deeper than " +
                                    std::to_string(limits_.max_include_depth) + ", skipped");
            return;
        }
        // A count of 0 ends here, before the file is read, so a missing source is not reported in
        // that case.
        if (count == 0 || capped_) return;
        if (++includes_ > kMaxIncludes) {
            capped_ = true;
            warn(file, el.line, "more than " + std::to_string(kMaxIncludes) + " includes: the rest is skipped");
            return;
        }
        XmlElement doc;
        if (!load(*source, doc, &el)) {
            // load() has already given the cause without a line; this adds the place of the
            // <Include> that asked for the file.
            warn(file, el.line, "<Include source=\"" + shorten(*source) + "\"> skipped");
            return;
        }
        // From here to pop_back() the loop is left by `break` and not by `return`, so the chain is
        // restored on every path. An early return would make later includes of this file look like
        // cycles.
        chain_.push_back(key);
        for (int i = 0; i < count && !capped_; ++i) {
            // The first pass was counted above, so only repeats add here: a count of 5 raises
            // includes_ by 5 in total although the file is read once.
            if (i > 0 && ++includes_ > kMaxIncludes) {
                capped_ = true;
                warn(file, el.line, "more than " + std::to_string(kMaxIncludes) + " includes: the rest is skipped");
                break;
            }
            ControlKind kind;
            // For an included <Window> only the children are used. Its own attributes are skipped,
            // so the window settings come from the root file alone.
            if (doc.name == "Window") window_children(doc, *source, target, depth);
            else if (control_kind_of(doc.name, kind)) add_control(doc, *source, target, depth);
            else warn(*source, doc.line, "root element <" + doc.name + "> is neither <Window> nor a control: skipped");
        }
        chain_.pop_back();
    }

    // Builds one control into a local description and moves it to its target only when build()
    // accepts it, so a refused control leaves no empty entry. The root slot is tested before
    // building, which means that surplus root controls neither count against the control limit nor
    // produce warnings about their contents.
    void add_control(const XmlElement& el, const std::string& file, Target target, int depth) {
        if (capped_) return;
        if (target.root) {
            if (*target.root) {
                warn(file, el.line, "<" + el.name + ">: the window already has its root control: ignored");
                return;
            }
            auto desc = std::make_unique<ControlDesc>();
            if (build(el, file, *desc, depth)) *target.root = std::move(desc);
        } else {
            ControlDesc desc;
            if (build(el, file, desc, depth)) target.children->push_back(std::move(desc));
        }
    }

    // Fills `d` from the element and recurses into its children through add_control() or
    // include(). False means that the control is to be dropped. A control whose children were cut
    // short by a limit still returns true, so the part of the tree built so far is kept.
    bool build(const XmlElement& el, const std::string& file, ControlDesc& d, int depth) {
        // With a limit of 100 the 101st control is refused and the whole build ends. The depth
        // test below is milder: it drops this branch only, and siblings go on.
        if (out_.control_count >= limits_.max_controls) {
            capped_ = true;
            warn(file, el.line, "more than " + std::to_string(limits_.max_controls) + " controls: the rest is skipped");
            return false;
        }
        // The root control has depth 0 and depth 64 still passes, so up to 65 levels can be
        // nested. This also bounds the recursion.
        if (depth > 64) {
            warn(file, el.line, "<" + el.name + ">: controls nested deeper than 64: skipped");
            return false;
        }
        ++out_.control_count;
        // The kind must be set before any attribute, because set_attribute() checks each name
        // against the groups of d.kind.
        control_kind_of(el.name, d.kind);
        d.line = el.line;
        d.file = file;
        // Defaults go in first so that the element's own attributes, applied after them, overwrite
        // them. Their warnings carry the file and line of the <Default>, not those of the control.
        auto def = defaults_.find(el.name);
        if (def != defaults_.end()) {
            const auto& where = default_lines_[el.name];
            for (const auto& a : def->second) set_attribute(d, a.first, a.second, where.first, where.second, "<Default> of ");
        }
        for (const auto& a : el.attributes) set_attribute(d, a.first, a.second, file, el.line, "");
        const bool container = is_container_kind(d.kind);
        // Nested controls are appended to this control's own list. The pointer is good for the
        // duration of the loop, since `d` is moved to its final place only after build() returns.
        Target children{&d.children, nullptr};
        for (const XmlElement& child : el.children) {
            ControlKind kind;
            // A kind that holds no controls gets one warning per child, and an <Include> inside it
            // is ignored unread.
            if (!container) {
                warn(file, child.line, "<" + child.name + "> inside <" + el.name + ">, which holds no controls: ignored");
            } else if (child.name == "Include") {
                include(child, file, children, depth + 1);
            } else if (control_kind_of(child.name, kind)) {
                add_control(child, file, children, depth + 1);
            } else {
                warn(file, child.line, "unknown element <" + child.name + "> ignored");
            }
            // The flag may have been set deep inside the child just handled; leaving here lets
            // every level unwind without starting on further siblings.
            if (capped_) break;
        }
        return true;
    }

    // Checks one attribute against the table and writes it to its field. A name that does not
    // exist and one that this kind does not take give the same warning. `origin` is a prefix for
    // the message, empty for the control's own attributes.
    void set_attribute(ControlDesc& d, const std::string& n, const std::string& v, const std::string& file, int line,
                       const char* origin) {
        // The control's name appears in messages only once its "name" attribute has been applied,
        // so warnings about attributes handled before that show just the element.
        const std::string who = std::string(origin) + "<" + control_element_name(d.kind) + ">" +
                                (d.name.empty() ? std::string() : " \"" + shorten(d.name) + "\"");
        const ControlAttr* a = find_control_attr(n);
        if (!a || !(a->groups & kind_groups(d.kind))) {
            warn(file, line, who + ": unknown attribute \"" + n + "\" ignored");
            return;
        }
        if (v.size() > limits_.max_value_length) {
            warn(file, line, who + ": value of attribute \"" + n + "\" longer than " +
                                 std::to_string(limits_.max_value_length) + " bytes ignored");
            return;
        }
        bool ok = true;
        std::string detail;
        switch (a->type) {
        // The row's member pointer selects the field of `d` to write, so a plain attribute needs a
        // table row and no code here.
        case Type::Int: ok = parse_int(v, d.*(a->i)); break;
        case Type::Bool: d.*(a->b) = parse_bool(v); break;
        case Type::Color: ok = parse_color(v, d.*(a->c)); break;
        case Type::Rect: ok = parse_rect(v, d.*(a->r)); break;
        case Type::Size: ok = parse_size(v, d.*(a->s)); break;
        case Type::Text: d.*(a->t) = v; break;
        case Type::Image: {
            // Parsed into a local first, so a bad image value leaves the field as it was, for
            // instance as a <Default> set it. Notes are reported even when the parse succeeds.
            ImageDesc img;
            std::vector<std::string> notes;
            ok = parse_image(v, img, detail, &notes);
            for (const std::string& note : notes) warn(file, line, who + ": attribute \"" + n + "\": " + note);
            if (ok) {
                // A file missing from the skin is accepted without a warning if an <Image> seen
                // earlier in the layout declared the same name. Otherwise it is reported, but the
                // description is stored all the same.
                if (!img.file.empty() && files_.exists && !files_.exists(img.file) && !has_image_resource(img.file))
                    warn(file, line, who + ": attribute \"" + n + "\": image \"" + shorten(img.file) + "\" not found in the skin");
                d.*(a->img) = img;
            }
            break;
        }
        case Type::Special: ok = special(d, n, v); break;
        }
        if (!ok)
            warn(file, line, who + ": bad value \"" + shorten(v) + "\" of attribute \"" + n + "\" ignored" +
                                 (detail.empty() ? "" : " (" + detail + ")"));
    }

    bool has_image_resource(const std::string& name) const {
        for (const ImageResource& r : out_.images)
            if (r.name == name) return true;
        return false;
    }

    // Handles the attributes that do not map to one field by a plain parse. It returns false for a
    // bad value, which the caller reports.
    bool special(ControlDesc& d, const std::string& n, const std::string& v) {
        if (n == "pos") {
            // Parsing into a local leaves an earlier position intact when the value is bad.
            // has_pos is set with it, so a position that was given can be told from the default
            // one.
            Rect r;
            if (!parse_rect(v, r)) return false;
            d.pos = r;
            d.has_pos = true;
            return true;
        }
        if (n == "bordersize") {
            // A single number sets all four sides, so 2 becomes {2, 2, 2, 2}; a value that
            // parse_int() refuses is tried as a rectangle with a width per side. Attributes are
            // applied in turn, so "leftbordersize" changes one side if it comes after "bordersize"
            // and is overwritten if it comes before.
            int all;
            if (parse_int(v, all)) {
                d.bordersize = {all, all, all, all};
                return true;
            }
            return parse_rect(v, d.bordersize);
        }
        int value;
        // && makes the store depend on a successful parse, and the comma makes the result true
        // whatever was stored. Without it, a valid 0 would count as false and be reported as bad.
        if (n == "leftbordersize") return parse_int(v, value) && (d.bordersize.left = value, true);
        if (n == "topbordersize") return parse_int(v, value) && (d.bordersize.top = value, true);
        if (n == "rightbordersize") return parse_int(v, value) && (d.bordersize.right = value, true);
        if (n == "bottombordersize") return parse_int(v, value) && (d.bordersize.bottom = value, true);
        // Zero is accepted, while a negative number is refused and leaves the earlier limit in
        // place.
        if (n == "maxchar") return parse_int(v, value) && value >= 0 && (d.maxchar = value, true);
        if (n == "vscrollbarstyle" || n == "hscrollbarstyle") {
            AttrList list;
            std::string error;
            // The list is parsed only to check it. The raw text is what gets stored, so its user
            // has to parse it again.
            if (!parse_attribute_list(v, list, error)) return false;
            (n[0] == 'v' ? d.vscrollbarstyle : d.hscrollbarstyle) = v;
            return true;
        }
        if (n == "align") {
            if (v == "left") d.align = HAlign::Left;
            else if (v == "center") d.align = HAlign::Center;
            else if (v == "right") d.align = HAlign::Right;
            else return false;
            return true;
        }
        if (n == "valign") {
            if (v == "top") d.valign = VAlign::Top;
            else if (v == "center") d.valign = VAlign::Center;
            else if (v == "bottom") d.valign = VAlign::Bottom;
            else return false;
            return true;
        }
        return false;
    }

    const SkinFiles& files_;
    const LayoutLimits& limits_;
    Layout& out_;
    // Used as a stack, with the root file at the bottom: it serves both the cycle check and the
    // nesting limit.
    std::vector<std::string> chain_;  // files being included, lower case
    // Keyed by element name exactly as written in the layout, case included.
    std::map<std::string, AttrList> defaults_;
    // File and line of the <Default> behind each entry of defaults_, under the same key.
    std::map<std::string, std::pair<std::string, int>> default_lines_;
    // Set when a limit on total size, includes or controls is hit, and not cleared again. The
    // loops and entry points test it, so the build stops while the recursion returns normally.
    bool capped_ = false;
    static constexpr int kMaxIncludes = 1000;  // files read for includes, in all
    int includes_ = 0;
    std::size_t total_size_ = 0;
};

}  // namespace

// Matches the element name exactly, case included. `out` is written only on success, so callers
// must not read it after false.
bool control_kind_of(const std::string& element, ControlKind& out) {
    for (const KindName& k : kKinds)
        if (element == k.element) {
            out = k.kind;
            return true;
        }
    return false;
}

// Returns a string literal, so the pointer stays valid for the whole run and must not be freed.
const char* control_class_name(ControlKind kind) {
    for (const KindName& k : kKinds)
        if (k.kind == kind) return k.class_name;
    return "ControlUI";
}

const char* control_element_name(ControlKind kind) {
    for (const KindName& k : kKinds)
        if (k.kind == kind) return k.element;
    return "Control";
}

// Derived from the attribute mask, so the kinds that take "inset" or "childpadding" are the same
// ones that may hold children.
bool is_container_kind(ControlKind kind) { return (kind_groups(kind) & G_CONTAINER) != 0; }

// Always returns a Layout, even when the file could not be read: callers tell the cases apart by
// `loaded` and find the reasons in `warnings`. The Builder lives only for this statement, so its
// references to the arguments and to the local layout cannot outlast them.
Layout parse_layout(const SkinFiles& files, const std::string& path, const LayoutLimits& limits) {
    Layout layout;
    Builder(files, limits, layout).run(path);
    return layout;
}

}  // namespace ui
