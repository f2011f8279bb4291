// The letters of every script a product's texts may hold come out of the
// faces a message box, a dialog and a plain GDI window draw with: each
// letter is drawn alone and compared with what the face draws for a code
// point no font has (the missing-glyph box) and with nothing (no ink).
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace {

struct DcDeleter {
    void operator()(HDC dc) const { DeleteDC(dc); }
};
struct ObjectDeleter {
    void operator()(HGDIOBJ o) const { DeleteObject(o); }
};

constexpr int kSize = 48;

// The pixels of one letter drawn black on white, one bool per pixel.
std::vector<bool> draw(const LOGFONTW& face, const std::wstring& letter) {
    std::unique_ptr<HDC__, DcDeleter> dc(CreateCompatibleDC(nullptr));
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kSize;
    info.bmiHeader.biHeight = -kSize;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    std::unique_ptr<void, ObjectDeleter> bitmap(CreateDIBSection(dc.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap || !bits) return {};
    LOGFONTW big = face;
    big.lfHeight = -28;  // large enough that a box and a letter differ
    big.lfWidth = 0;
    big.lfQuality = NONANTIALIASED_QUALITY;
    std::unique_ptr<void, ObjectDeleter> font(CreateFontIndirectW(&big));
    HGDIOBJ old_bitmap = SelectObject(dc.get(), bitmap.get());
    HGDIOBJ old_font = SelectObject(dc.get(), font.get());
    RECT all{0, 0, kSize, kSize};
    FillRect(dc.get(), &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc.get(), RGB(0, 0, 0));
    SetBkMode(dc.get(), TRANSPARENT);
    TextOutW(dc.get(), 4, 4, letter.c_str(), static_cast<int>(letter.size()));
    GdiFlush();
    std::vector<bool> ink(kSize * kSize);
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    for (int i = 0; i < kSize * kSize; ++i) ink[i] = (pixels[i] & 0xFFFFFF) != 0xFFFFFF;
    SelectObject(dc.get(), old_font);
    SelectObject(dc.get(), old_bitmap);
    return ink;
}

LOGFONTW named(const wchar_t* name) {
    LOGFONTW f{};
    f.lfCharSet = DEFAULT_CHARSET;
    wcsncpy(f.lfFaceName, name, LF_FACESIZE - 1);
    return f;
}

struct Face {
    std::string what;
    LOGFONTW font;
};

std::vector<Face> faces() {
    std::vector<Face> out;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
        out.push_back({"the message box font", metrics.lfMessageFont});
        out.push_back({"the caption font", metrics.lfCaptionFont});
    }
    // The stock fonts: a control's, and a new device context's own.
    for (const auto& [what, stock] : {std::pair<const char*, int>{"DEFAULT_GUI_FONT", DEFAULT_GUI_FONT},
                                      {"SYSTEM_FONT", SYSTEM_FONT}}) {
        LOGFONTW f{};
        if (GetObjectW(GetStockObject(stock), sizeof f, &f) == sizeof f) out.push_back({what, f});
    }
    for (const wchar_t* name : {L"MS Shell Dlg", L"MS Shell Dlg 2", L"Tahoma", L"Arial", L"Segoe UI", L"Microsoft YaHei"}) {
        char text[64];
        WideCharToMultiByte(CP_UTF8, 0, name, -1, text, sizeof text, nullptr, nullptr);
        out.push_back({text, named(name)});
    }
    return out;
}

struct Script {
    const char* name;
    const wchar_t* letters;
};

TEST(Fonts, EveryFaceDrawsTheLettersOfEveryScript) {
    const Script scripts[] = {
        {"Latin", L"AgeR\u00e9"},
        {"CJK", L"\u5b89\u88c5\u7a0b\u5e8f"},    // 安装程序
        {"Arabic", L"\u062a\u062b\u0628\u064a"},  // تثبي
        {"Hebrew", L"\u05d4\u05ea\u05e7\u05e0"},  // התקנ
    };
    const std::vector<bool> blank(kSize * kSize, false);
    for (const Face& face : faces()) {
        // What the face draws for a code point that no font has: its box.
        const std::vector<bool> box = draw(face.font, L"\u0378");
        for (const Script& script : scripts) {
            for (const wchar_t* p = script.letters; *p != 0; ++p) {
                const std::vector<bool> letter = draw(face.font, std::wstring(1, *p));
                ASSERT_EQ(letter.size(), box.size());
                EXPECT_NE(letter, blank) << face.what << ": " << script.name << " letter U+" << std::hex
                                         << static_cast<unsigned>(*p) << " draws nothing";
                EXPECT_NE(letter, box) << face.what << ": " << script.name << " letter U+" << std::hex
                                       << static_cast<unsigned>(*p) << " draws the missing-glyph box";
            }
        }
    }
}

}  // namespace
