/*
 * Reads and writes shell link files through the COM shell link object, and pins them through shell
 * verbs. Writing starts from a new or a loaded link, sets the chosen fields, saves the file and
 * then tells the shell; reading loads the link and copies out the fields asked for. Option bits
 * select the fields in both directions. The public read and write functions turn exceptions into
 * false. The shell notification and the storing of the application ID go through replaceable
 * function pointers, so tests can intercept them.
 */
#include "base/shortcut.h"

#include "base/text.h"
#include "base/win_handle.h"
#include "base/windows_version.h"

#include <Poco/Exception.h>
#include <Poco/File.h>

#include <windows.h>
#include <objbase.h>
#include <objidl.h>
#include <propidl.h>
#include <propsys.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <exception>
#include <vector>

namespace zep {
namespace Shortcut {

namespace {

// CLSID_ShellLink, spelled out so that no import library is needed for it.
const CLSID kShellLinkClass = {0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// System.AppUserModel.ID
const PROPERTYKEY kAppUserModelId = {
    {0x9F4C2855, 0x9F79, 0x4B39, {0xA8, 0xD0, 0xE1, 0xD4, 0x2D, 0xE1, 0xD5, 0xF3}}, 5};

// A link stores each of its strings with a 16-bit length: a buffer of this
// many units holds any of them with its terminator, so a read is never cut.
const std::size_t kLinkStringUnits = 65536 + 1;

void system_notify(LONG event, UINT flags, const wchar_t* path) { SHChangeNotify(event, flags, path, nullptr); }
bool system_store_app_id(IPropertyStore* store, const std::wstring& app_id) { return SetStoreAppId(store, app_id); }

// Atomic because the pointer may be swapped while another thread is writing a link. The setters
// put the system function in place of null, so a call never needs a null check.
std::atomic<ShellNotifyFunction> g_notify{&system_notify};
std::atomic<StoreAppIdFunction> g_store_app_id{&system_store_app_id};

bool is_empty(const Poco::Path& path) { return path.toString().empty(); }

std::wstring wide_path(const Poco::Path& path) { return utf8_to_wide(path.toString()); }

// A new shell link object and its file interface.
bool new_link(ComPtr<IShellLinkW>& link, ComPtr<IPersistFile>& file) {
    // COM must already be initialised on the calling thread; otherwise this fails, and the read or
    // write with it.
    if (FAILED(CoCreateInstance(kShellLinkClass, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IShellLinkW),
                                reinterpret_cast<void**>(link.put()))) ||
        !link)
        return false;
    return SUCCEEDED(link.as(file)) && file;
}

// A shell link object with the file at `path` loaded into it.
bool load_link(const std::wstring& path, DWORD mode, ComPtr<IShellLinkW>& link, ComPtr<IPersistFile>& file) {
    return new_link(link, file) && SUCCEEDED(file->Load(path.c_str(), mode));
}

// The text a shell link call left in `buffer`; false when it fills the buffer
// (the text may have been cut).
bool buffer_text(const std::vector<wchar_t>& buffer, std::string& out) {
    const std::size_t length = wcsnlen(buffer.data(), buffer.size());
    // With 65537 units, a text of 65535 passes (65536 is below 65537), while one of 65536 is
    // refused as possibly cut.
    if (length + 1 >= buffer.size()) return false;
    out = wide_to_utf8(std::wstring(buffer.data(), length));
    return true;
}

// A path read from a link. A bare drive ("C:", as a working folder of a drive
// root is stored) is no path of its own: it reads as the drive's root.
Poco::Path link_path(const std::string& text) {
    if (text.size() == 2 && text[1] == ':') return Poco::Path(text + "\\");
    return Poco::Path(text);
}

bool read_arguments(IShellLinkW* link, std::vector<wchar_t>& buffer, std::string& out) {
    // The buffer is shared between fields. Clearing it keeps an earlier field's text from being
    // taken for this one if the call writes nothing.
    std::fill(buffer.begin(), buffer.end(), L'\0');
    if (FAILED(link->GetArguments(buffer.data(), static_cast<int>(buffer.size())))) return false;
    return buffer_text(buffer, out);
}

bool write_link(const Poco::Path& shortcut_path, const ShortcutProperties& properties, ShortcutOperation operation) {
    using P = ShortcutProperties;
    const std::uint32_t options = properties.options;
    if (operation != SHORTCUT_CREATE_ALWAYS && operation != SHORTCUT_REPLACE_EXISTING &&
        operation != SHORTCUT_UPDATE_EXISTING)
        return false;
    // A link that is created or replaced starts blank, so the target must be among the chosen
    // fields. An update already has one from the loaded file.
    if (operation != SHORTCUT_UPDATE_EXISTING && !(options & P::PROPERTIES_TARGET)) return false;

    const std::wstring path = wide_path(shortcut_path);
    // Must be asked before the save, after which the file exists either way; it picks the
    // notification at the end.
    const bool existed = Poco::File(shortcut_path).exists();

    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    ComPtr<IShellLinkW> old_link;
    // Replacing needs an existing link that loads, or the write fails. The old link is read only
    // for its arguments; its other fields are not carried over.
    if (operation == SHORTCUT_REPLACE_EXISTING) {
        ComPtr<IPersistFile> old_file;
        if (!load_link(path, STGM_READWRITE, old_link, old_file)) return false;
    }
    if (operation == SHORTCUT_UPDATE_EXISTING) {
        // The existing file is loaded into the very object that gets saved, so fields not set
        // below keep their old values.
        if (!load_link(path, STGM_READWRITE, link, file)) return false;
    } else if (!new_link(link, file)) {
        return false;
    }

    // For the target, and likewise for the folder, description and icon, a chosen but empty value
    // is skipped: an update keeps the old one and a new link has none.
    if ((options & P::PROPERTIES_TARGET) && !is_empty(properties.target)) {
        if (FAILED(link->SetPath(wide_path(properties.target).c_str()))) return false;
    }
    if ((options & P::PROPERTIES_WORKING_DIR) && !is_empty(properties.working_directory)) {
        std::wstring folder = wide_path(properties.working_directory);
        // A directory path ends in a separator, which is dropped here: "C:\Tools\" is stored as
        // "C:\Tools". A drive root "C:\" becomes "C:", which link_path turns back into "C:\" on
        // reading.
        if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/')) folder.pop_back();
        if (FAILED(link->SetWorkingDirectory(folder.c_str()))) return false;
    }
    if ((options & P::PROPERTIES_ARGUMENTS) && !properties.arguments.empty()) {
        if (FAILED(link->SetArguments(utf8_to_wide(properties.arguments).c_str()))) return false;
    } else if (old_link) {
        // Replacing without new arguments, or with empty ones, inherits the old link's arguments.
        // If they cannot be read the write still goes on, without them.
        std::vector<wchar_t> buffer(kLinkStringUnits);
        std::string old_arguments;
        if (read_arguments(old_link.get(), buffer, old_arguments))
            link->SetArguments(utf8_to_wide(old_arguments).c_str());
    }
    if ((options & P::PROPERTIES_DESCRIPTION) && !properties.description.empty()) {
        if (FAILED(link->SetDescription(utf8_to_wide(properties.description).c_str()))) return false;
    }
    if ((options & P::PROPERTIES_ICON) && !is_empty(properties.icon)) {
        if (FAILED(link->SetIconLocation(wide_path(properties.icon).c_str(), properties.icon_index))) return false;
    }

    if (options & (P::PROPERTIES_APP_ID | P::PROPERTIES_DUAL_MODE)) {
        ComPtr<IPropertyStore> store;
        // The store belongs to the same link object, so what is put in it reaches the file only
        // through the save below; the ID must be set first. Unlike the fields above, an empty ID
        // is written too.
        if (FAILED(link.as(store)) || !store) return false;
        if ((options & P::PROPERTIES_APP_ID) && !g_store_app_id.load()(store.get(), utf8_to_wide(properties.app_id)))
            return false;
    }
    // Lets go of the object that loaded the old file before the same path is saved over.
    old_link.reset();

    if (FAILED(file->Save(path.c_str(), TRUE))) return false;
    // A new file is announced by its path. For one that was already there, a general association
    // change makes the shell refresh what it shows, and that event takes no path.
    if (existed)
        g_notify.load()(SHCNE_ASSOCCHANGED, SHCNF_IDLIST, nullptr);
    else
        g_notify.load()(SHCNE_CREATE, SHCNF_PATHW, path.c_str());
    return true;
}

// Collects the fields in a local object and copies it out only at the end, so a failure at any
// field leaves *out as it was. Fields not asked for come out with their default values.
bool read_link(const Poco::Path& shortcut_path, std::uint32_t options, ShortcutProperties* out) {
    using P = ShortcutProperties;
    ComPtr<IShellLinkW> link;
    ComPtr<IPersistFile> file;
    if (!load_link(wide_path(shortcut_path), STGM_READ, link, file)) return false;

    ComPtr<IPropertyStore> store;
    if (options & (P::PROPERTIES_APP_ID | P::PROPERTIES_DUAL_MODE)) {
        if (FAILED(link.as(store)) || !store) return false;
    }

    ShortcutProperties result;
    std::vector<wchar_t> buffer(kLinkStringUnits);
    const int units = static_cast<int>(buffer.size());
    std::string text;
    if (options & P::PROPERTIES_TARGET) {
        std::fill(buffer.begin(), buffer.end(), L'\0');
        // A link without a file path answers S_FALSE and an empty text. That counts as success,
        // and the target comes out empty.
        if (FAILED(link->GetPath(buffer.data(), units, nullptr, SLGP_UNCPRIORITY)) || !buffer_text(buffer, text))
            return false;
        result.set_target(link_path(text));
    }
    if (options & P::PROPERTIES_WORKING_DIR) {
        std::fill(buffer.begin(), buffer.end(), L'\0');
        if (FAILED(link->GetWorkingDirectory(buffer.data(), units)) || !buffer_text(buffer, text)) return false;
        result.set_working_directory(link_path(text));
    }
    if (options & P::PROPERTIES_ARGUMENTS) {
        if (!read_arguments(link.get(), buffer, text)) return false;
        result.set_arguments(text);
    }
    if (options & P::PROPERTIES_DESCRIPTION) {
        std::fill(buffer.begin(), buffer.end(), L'\0');
        if (FAILED(link->GetDescription(buffer.data(), units)) || !buffer_text(buffer, text)) return false;
        result.set_description(text);
    }
    if (options & P::PROPERTIES_ICON) {
        std::fill(buffer.begin(), buffer.end(), L'\0');
        int index = 0;
        if (FAILED(link->GetIconLocation(buffer.data(), units, &index)) || !buffer_text(buffer, text)) return false;
        result.set_icon(link_path(text), index);
    }
    if (options & P::PROPERTIES_APP_ID) {
        PROPVARIANT value;
        PropVariantInit(&value);
        if (FAILED(store->GetValue(kAppUserModelId, &value))) return false;
        bool ok = true;
        // A link that carries no ID yields VT_EMPTY, read as an empty ID. A value of some type
        // other than a wide string fails the whole read.
        if (value.vt == VT_EMPTY)
            result.set_app_id(std::string());
        else if (value.vt == VT_LPWSTR)
            result.set_app_id(value.pwszVal ? wide_to_utf8(value.pwszVal) : std::string());
        else
            ok = false;
        // Frees the string that GetValue allocated. The wrong-type case sets a flag instead of
        // returning at once so that it passes through here too.
        PropVariantClear(&value);
        if (!ok) return false;
    }
    if (options & P::PROPERTIES_DUAL_MODE) result.set_dual_mode(false);

    *out = result;
    return true;
}

bool taskbar_verb(const wchar_t* verb, const Poco::Path& shortcut_path) {
    Poco::Path full(shortcut_path);
    // No working folder is passed to the shell, so a relative path is resolved here first.
    full.makeAbsolute();
    const HINSTANCE result = ShellExecuteW(nullptr, verb, wide_path(full).c_str(), nullptr, nullptr, SW_HIDE);
    // ShellExecuteW returns no real handle: values up to 32 are error codes, such as 2 for a file
    // not found. A larger value says that the verb was started, not that the pin has changed.
    return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace

bool WriteShortcut(const Poco::Path& shortcut_path, const ShortcutProperties& properties,
                   ShortcutOperation operation) {
    // Path handling and text conversion can throw; callers get false instead, the same as for a
    // failed COM call.
    try {
        return write_link(shortcut_path, properties, operation);
    } catch (const Poco::Exception&) {
    } catch (const std::exception&) {
    }
    return false;
}

bool ReadShortcut(const Poco::Path& shortcut_path, std::uint32_t options, ShortcutProperties* out) {
    if (!out) return false;
    try {
        return read_link(shortcut_path, options, out);
    } catch (const Poco::Exception&) {  // a target text that is no path
    } catch (const std::exception&) {
    }
    return false;
}

bool ReadShortcutTarget(const Poco::Path& shortcut_path, Poco::Path* target, std::string* arguments) {
    // A null pointer means that the caller does not want that field. With both null nothing is
    // read out, and the result just tells whether the link loads.
    std::uint32_t options = 0;
    if (target) options |= ShortcutProperties::PROPERTIES_TARGET;
    if (arguments) options |= ShortcutProperties::PROPERTIES_ARGUMENTS;
    ShortcutProperties read;
    if (!ReadShortcut(shortcut_path, options, &read)) return false;
    // Assigned only once the whole read has succeeded, so unreadable arguments leave the caller's
    // target unchanged too.
    if (target) *target = read.target;
    if (arguments) *arguments = read.arguments;
    return true;
}

bool PinToTaskbar(const Poco::Path& shortcut_path) { return taskbar_verb(L"taskbarpin", shortcut_path); }

bool UnpinFromTaskbar(const Poco::Path& shortcut_path) { return taskbar_verb(L"taskbarunpin", shortcut_path); }

// A code of 6 gives true; 7 and above give false.
bool TaskbarPinningAvailableFor(int windows_version_code) { return windows_version_code < 7; }

bool TaskbarPinningAvailable() { return TaskbarPinningAvailableFor(get_windows_version()); }

bool SetStoreAppId(IPropertyStore* store, const std::wstring& app_id) {
    if (!store) return false;
    // Counts the terminator: a two-letter ID takes 3 units, 6 bytes.
    const std::size_t bytes = (app_id.size() + 1) * sizeof(wchar_t);
    // PropVariantClear releases the string with CoTaskMemFree, so it must come from the matching
    // allocator and not from new or malloc.
    wchar_t* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
    if (!copy) return false;
    std::memcpy(copy, app_id.c_str(), bytes);
    PROPVARIANT value;
    PropVariantInit(&value);
    value.vt = VT_LPWSTR;
    value.pwszVal = copy;
    // Both calls must succeed for the ID to be stored.
    bool ok = store->SetValue(kAppUserModelId, value) == S_OK;
    if (ok) ok = SUCCEEDED(store->Commit());
    PropVariantClear(&value);
    return ok;
}

ShellNotifyFunction SetShellNotifyForTesting(ShellNotifyFunction function) {
    // Returns the function that was in place, so a test can put it back afterwards; null brings
    // back the system one.
    return g_notify.exchange(function ? function : &system_notify);
}

StoreAppIdFunction SetStoreAppIdForTesting(StoreAppIdFunction function) {
    return g_store_app_id.exchange(function ? function : &system_store_app_id);
}

}  // namespace Shortcut
}  // namespace zep
