#pragma once
// The skin layout: the XML layout file of a skin turned into typed
// descriptions of the window, its resources and its control tree.
// Portable (std only): the packer can check skins with the same code.
//
//   <Window size="580,380" caption="0,0,0,40">
//     <Font name="Tahoma" size="12" default="true"/>   fonts are numbered 0, 1, ... in order
//     <Image name="img/bk.png" mask="#FFFF00FF"/>
//     <Default name="Button" value="textcolor=&quot;#FF000000&quot;"/>
//     <Include source="layout/page.xml" count="1"/>
//     <VerticalLayout> ...controls... </VerticalLayout>  exactly one root control
//   </Window>
//
// Bad values are rejected per attribute (the default stays) and unknown
// elements and attributes are skipped; each gives a warning naming the file,
// line, element and attribute. Only an unreadable or malformed layout file
// gives no control tree.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/layout_values.h"

namespace ui {

enum class ControlKind {
    Control, Container, VerticalLayout, HorizontalLayout, TileLayout, TabLayout, ChildLayout,
    Label, Text, Button, Option, CheckBox, Edit, RichEdit, Progress, Slider, ScrollBar, Combo,
    List, ListHeader, ListHeaderItem, ListLabelElement, ListTextElement, ListContainerElement,
    TreeView, TreeNode, DateTime, GifAnim, ActiveX, WebBrowser, Flash,
};

// The kind of a control element name ("Button"), false for other names.
bool control_kind_of(const std::string& element, ControlKind& out);
// The class name reported in notifications: "ButtonUI", "CheckBoxUI", ...
const char* control_class_name(ControlKind kind);
// The element name of a kind: "Button".
const char* control_element_name(ControlKind kind);
bool is_container_kind(ControlKind kind);

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

struct ControlDesc {
    ControlKind kind = ControlKind::Control;
    int line = 0;           // line of the element
    std::string file;       // layout file that holds the element

    // Every control.
    std::string name, text, tooltip, userdata, shortcut, virtualwnd;
    ImageDesc bkimage, normalimage, hotimage, pushedimage, focusedimage, disabledimage, foreimage;
    Rect pos, relativepos, padding;
    bool has_pos = false;
    Color bkcolor = 0, bkcolor1 = 0, bkcolor2 = 0, bkcolor3 = 0, bordercolor = 0, focusbordercolor = 0;
    bool colorhsl = false;
    Rect bordersize;  // per side
    int borderstyle = 0;
    Size borderround;
    int width = 0, height = 0, minwidth = 0, minheight = 0, maxwidth = 0, maxheight = 0;
    bool enabled = true, mouse = true, keyboard = true, visible = true, floating = false, menu = false;

    // Containers and layouts.
    Rect inset;
    bool mousechild = true, vscrollbar = false, hscrollbar = false, sepimm = false;
    std::string vscrollbarstyle, hscrollbarstyle;
    int childpadding = 0, scrollstepsize = 0, sepheight = 0, sepwidth = 0;
    int selectedid = 0;  // TabLayout

    // Labels and everything built on them.
    HAlign align = HAlign::Left;
    VAlign valign = VAlign::Center;
    bool endellipsis = false, showhtml = false, autocalcwidth = false;
    int font = -1;
    Color textcolor = 0, disabledtextcolor = 0;
    Rect textpadding;

    // Buttons, options, check boxes.
    ImageDesc hotforeimage, pushedforeimage;
    Color hotbkcolor = 0, hottextcolor = 0, pushedtextcolor = 0, focusedtextcolor = 0;
    // A disabled button, option or check box: its fill and border (0: the
    // enabled ones); its text takes disabledtextcolor.
    Color disabledbkcolor = 0, disabledbordercolor = 0;
    int bindtabindex = -1;
    std::string bindtablayoutname;
    bool multiline = false;

    // Options and check boxes.
    std::string group;
    bool selected = false;
    ImageDesc selectedimage, selectedhotimage, selectedpushedimage, selectedforeimage;
    Color selectedbkcolor = 0, selectedtextcolor = 0;

    // Edits.
    bool readonly = false, numberonly = false, password = false;
    std::string passwordchar;
    int maxchar = 255;
    std::string tipvalue;
    Color tipvaluecolor = 0, nativetextcolor = 0, nativebkcolor = 0;

    // Progress bars.
    bool hor = true, isstretchfore = false;
    int min = 0, max = 100, value = 0;

    std::vector<ControlDesc> children;
};

struct FontDesc {
    std::string name;
    int size = 12;
    bool bold = false, underline = false, italic = false, is_default = false;
};

struct ImageResource {
    std::string name, restype;
    Color mask = 0;
    bool has_mask = false;
};

struct WindowDesc {
    Size size{580, 380};
    Size mininfo, maxinfo, roundcorner, shadowposition;
    Rect sizebox, caption, richeditcorner, shadowcorner;
    int alpha = 255, shadowsize = 0, shadowsharpness = 0, shadowdarkness = 0;
    bool bktrans = false, gdiplustext = false, showshadow = false;
    Color disabledfontcolor = 0, defaultfontcolor = 0, linkfontcolor = 0, linkhoverfontcolor = 0, selectedcolor = 0,
          shadowcolor = 0;
    std::string shadowimage;
};

struct Layout {
    bool loaded = false;  // the layout file was read and parsed
    WindowDesc window;
    std::vector<FontDesc> fonts;  // font numbers are indexes
    int default_font = -1;
    std::vector<ImageResource> images;
    std::unique_ptr<ControlDesc> root;  // null: no controls
    std::vector<std::string> warnings;  // one line each
    std::size_t control_count = 0;
};

// Where the layout's files come from (the skin archive).
struct SkinFiles {
    // Reads a file whole; false with an error text.
    std::function<bool(const std::string& path, std::string& out, std::string& error)> read;
    // Whether a file exists (used to report images that are missing).
    std::function<bool(const std::string& path)> exists;
};

struct LayoutLimits {
    int max_include_depth = 8;
    int max_include_count = 100;
    std::size_t max_controls = 5000;
    std::size_t max_value_length = 65536;
    std::size_t max_file_size = 8u * 1024 * 1024;
    std::size_t max_total_size = 32u * 1024 * 1024;  // all files read, includes counted each time
};

// Reads and parses `path` (and the files it includes).
Layout parse_layout(const SkinFiles& files, const std::string& path, const LayoutLimits& limits = LayoutLimits());

}  // namespace ui
