/*
 * Supplies window tests with a skin, with images to put in it and with a window that records what
 * reaches it. Zip entries, which may hold PNG bytes made here, are packed and installed as the
 * toolkit's resource archive. A test then opens the window and pumps messages, and the
 * notifications and custom messages that arrive pile up in vectors the test can inspect. Pumping
 * must happen on the thread that opened the window, because Windows queues messages per thread.
 */
#pragma once
// Helpers of the toolkit's window tests.
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

#include <functional>
#include <list>
#include <string>
#include <vector>

#include "test_toolkit_support.h"
#include "toolkit/painter.h"
#include "toolkit/skin_archive.h"
#include "toolkit/skin_window.h"

namespace toolkit_test {

using ui::Notification;

// Skin archives stay alive for the process, as the program's own resource does.
inline void use_skin(const std::vector<toolkit_test::ZipEntry>& entries) {
    // A list never moves its elements, so the pointer given out for an earlier archive stays valid
    // when another is added; a growing vector would relocate the strings.
    static std::list<std::string> archives;
    archives.push_back(toolkit_test::make_zip(entries));
    ui::set_resource_archive(archives.back().data(), archives.back().size());
}

// A PNG of w x h pixels coloured by `color(x, y)` (0xAARRGGBB).
inline std::string make_png(int w, int h, const std::function<std::uint32_t(int, int)>& color) {
    ui::ensure_gdiplus();
    Gdiplus::Bitmap bmp(w, h, PixelFormat32bppARGB);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) bmp.SetPixel(x, y, Gdiplus::Color(color(x, y)));
    UINT count = 0, size = 0;
    // The size is in bytes and covers the strings the codec entries point to as well, so the
    // buffer is larger than count entries.
    Gdiplus::GetImageEncodersSize(&count, &size);
    std::vector<unsigned char> buffer(size);
    auto* codecs = reinterpret_cast<Gdiplus::ImageCodecInfo*>(buffer.data());
    Gdiplus::GetImageEncoders(count, size, codecs);
    CLSID png = {};
    for (UINT i = 0; i < count; ++i)
        if (std::wstring(codecs[i].MimeType) == L"image/png") png = codecs[i].Clsid;
    IStream* stream = nullptr;
    // TRUE ties the memory to the stream: Release frees it, so the bytes must be copied out first.
    CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    bmp.Save(stream, &png, nullptr);
    STATSTG stat = {};
    stream->Stat(&stat, STATFLAG_NONAME);
    std::string out(static_cast<std::size_t>(stat.cbSize.QuadPart), '\0');
    LARGE_INTEGER zero = {};
    // Saving moves the stream position, so rewind before reading.
    stream->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG read = 0;
    stream->Read(&out[0], static_cast<ULONG>(out.size()), &read);
    stream->Release();
    return out;
}

class TestWindow : public ui::SkinWindow {
public:
    std::vector<Notification> notes;
    std::vector<UINT> custom;
    bool inited = false;
    std::function<void(const Notification&)> on_note;

    HWND open() { return create(nullptr, "Toolkit test", 0x100, 0, 0, 0, 580, 380); }
    int count(const std::string& type, const std::string& sender) const {
        int n = 0;
        for (const Notification& x : notes) n += x.type == type && x.sender_name == sender;
        return n;
    }

protected:
    std::string window_class_name() const override { return "ZepToolkitTestWindow"; }
    void on_init() override { inited = true; }
    void notify(const Notification& n) override {
        // Stored before the hook runs, so on_note already finds the notification in notes.
        notes.push_back(n);
        if (on_note) on_note(n);
    }
    bool handle_custom_message(UINT msg, WPARAM, LPARAM, LRESULT& result) override {
        if (msg < WM_USER) return false;
        custom.push_back(msg);
        result = 0;
        return true;
    }
};

inline void pump(int ms) {
    const DWORD end = GetTickCount() + static_cast<DWORD>(ms);
    MSG msg;
    // The signed difference survives the tick counter's wrap: with end at 0x10 and now at
    // 0xFFFFFFF0 it is 32. With ms at 0 nothing is dispatched.
    while (static_cast<int>(end - GetTickCount()) > 0) {
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        Sleep(5);
    }
}

}  // namespace toolkit_test
