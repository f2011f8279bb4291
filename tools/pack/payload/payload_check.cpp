#include "pack/payload/payload_check.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>

#include "payload/payload_paths.h"

#ifndef _WIN32
#include <locale.h>
#endif

namespace zep::pack {

namespace {

struct ReaderDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

#ifndef _WIN32
// Item names come from libarchive as wide strings through the C library's
// multibyte conversion; a UTF-8 locale makes that exact.
class ScopedUtf8Locale {
 public:
  ScopedUtf8Locale() {
    utf8_ = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8_ != static_cast<locale_t>(0)) previous_ = uselocale(utf8_);
  }
  ~ScopedUtf8Locale() {
    if (utf8_ != static_cast<locale_t>(0)) {
      uselocale(previous_);
      freelocale(utf8_);
    }
  }
  ScopedUtf8Locale(const ScopedUtf8Locale&) = delete;
  ScopedUtf8Locale& operator=(const ScopedUtf8Locale&) = delete;

 private:
  locale_t utf8_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};
#else
struct ScopedUtf8Locale {};
#endif

// libarchive's message, with the method's name where it gives only a number
// ("Unexpected codec ID: A" is the ARM64 filter).
std::string reader_message(archive* a) {
  const char* text = archive_error_string(a);
  std::string message = text ? text : "the archive is damaged or truncated";
  for (const char* marker : {"codec ID: ", "(ID: 0x", "Unsupported filter "}) {
    const std::size_t at = message.find(marker);
    if (at == std::string::npos) continue;
    const char* digits = message.c_str() + at + std::char_traits<char>::length(marker);
    char* end = nullptr;
    const unsigned long id = std::strtoul(digits, &end, 16);
    if (end == digits) continue;
    if (const char* name = sevenzip_method_name(id)) message += std::string(" (method ") + name + ")";
    break;
  }
  return message;
}

std::string wide_to_utf8(const std::wstring& text) {
  std::string out;
  for (wchar_t wc : text) {
    const auto c = static_cast<std::uint32_t>(wc);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Windows compares names without regard to case.
std::wstring fold_case(std::wstring text) {
  for (wchar_t& c : text) {
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
  }
  return text;
}

}  // namespace

const char* sevenzip_method_name(unsigned long id) {
  struct Method {
    unsigned long id;
    const char* name;
  };
  static const Method kMethods[] = {
      {0x00, "Copy"},          {0x03, "Delta"},         {0x04, "BCJ"},          {0x05, "PPC"},
      {0x06, "IA64"},          {0x07, "ARM"},           {0x08, "ARMT"},         {0x09, "SPARC"},
      {0x0A, "ARM64"},         {0x0B, "RISCV"},         {0x21, "LZMA2"},        {0x030101, "LZMA"},
      {0x030401, "PPMD"},      {0x03030103, "BCJ"},     {0x0303011B, "BCJ2"},   {0x03030205, "PPC"},
      {0x03030401, "IA64"},    {0x03030501, "ARM"},     {0x03030701, "ARMT"},   {0x03030805, "SPARC"},
      {0x040108, "Deflate"},   {0x040109, "Deflate64"}, {0x040202, "BZip2"},    {0x06F10101, "ZipCrypto"},
      {0x06F10303, "RAR AES"}, {0x06F10701, "AES-256"},
  };
  for (const Method& m : kMethods) {
    if (m.id == id) return m.name;
  }
  return nullptr;
}

std::vector<std::string> check_payload(const std::vector<std::uint8_t>& bytes, const std::string& label, bool read_data,
                                       std::vector<std::string>* warnings,
                                       const std::function<void(std::uint64_t done, std::uint64_t total)>& progress,
                                       PayloadManifest* manifest) {
  [[maybe_unused]] const ScopedUtf8Locale locale;
  std::vector<std::string> problems;
  // Coders this program's libarchive decodes and setup.exe's does not (it is
  // built with zlib and liblzma only).
  if (const auto methods = sevenzip_methods(bytes)) {
    for (unsigned long id : *methods) {
      const char* name = nullptr;
      if (id == 0x040202) name = "BZip2";
      if (id == 0x04F71101) name = "Zstandard";
      if (id == 0x04F71104) name = "LZ4";
      if (name != nullptr) {
        return {label + ": compressed with " + name +
                ", which setup.exe cannot decompress; use LZMA2 (7-Zip's default), LZMA, Deflate, PPMd or no compression"};
      }
    }
  }
  std::unique_ptr<archive, ReaderDeleter> a(archive_read_new());
  if (!a) return {label + ": out of memory"};
  archive_read_support_format_7zip(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return {label + ": not a 7z archive setup.exe can read: " + reader_message(a.get())};
  }
  // Kind of every item path the installer makes: a file where a folder is
  // needed (or the other way round) fails there.
  std::map<std::wstring, std::pair<bool, std::string>> kinds;  // folded relative path -> (is folder, item name)
  std::map<std::wstring, ManifestFile> files;                    // folded relative path -> the file it ends as
  std::map<std::wstring, std::string> folders;                   // folded relative path -> as first named
  const auto claim = [&](const std::wstring& relative, bool folder, const std::string& name) {
    if (folder) folders.emplace(fold_case(relative), wide_to_utf8(relative));
    auto [it, inserted] = kinds.emplace(fold_case(relative), std::make_pair(folder, name));
    if (inserted) return;
    if (it->second.first == folder) {
      if (!folder && warnings != nullptr) {
        warnings->push_back(label + ": items " + it->second.second + " and " + name +
                            " are one file on Windows; the later one replaces the other");
      }
      return;
    }
    const std::string& file = folder ? it->second.second : name;
    const std::string& other = folder ? name : it->second.second;
    problems.push_back(label + ": item " + file + " is a file, and item " + other + " needs a folder of that name");
  };

  std::vector<char> buffer(1 << 16);
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      problems.push_back(label + ": cannot read the archive: " + reader_message(a.get()));
      break;
    }
    const wchar_t* wide = archive_entry_pathname_w(entry);
    if (wide == nullptr) {
      const char* raw = archive_entry_pathname(entry);
      problems.push_back(label + ": an item name cannot be decoded" + (raw ? std::string(" (") + raw + ")" : ""));
      break;
    }
    const std::wstring wide_name(wide);
    const std::string name = wide_to_utf8(wide_name);
    std::wstring relative;
    std::string reason;
    if (!item_relative_path(wide_name, &relative, &reason)) {
      problems.push_back(label + ": item " + name + " would be refused by setup.exe: " + reason);
      continue;
    }
    const auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) != nullptr || type == AE_IFLNK) continue;  // skipped there, with a warning
    if (type == AE_IFDIR) {
      if (!relative.empty()) claim(relative, true, name);
    } else if (type == AE_IFREG) {
      if (relative.empty()) {
        problems.push_back(label + ": item " + name + " is a file in the place of the destination folder");
        continue;
      }
      claim(relative, false, name);
      // A later item of the same name replaces the earlier one on the disk.
      files[fold_case(relative)] = ManifestFile{wide_to_utf8(relative),
                                                static_cast<std::uint64_t>(std::max<la_int64_t>(0, archive_entry_size(entry)))};
      if (archive_entry_is_data_encrypted(entry)) {
        problems.push_back(label + ": item " + name + " is encrypted; setup.exe has no password");
        continue;
      }
      if (read_data) {
        la_ssize_t n = 0;
        uLong crc = crc32(0L, Z_NULL, 0);
        while ((n = archive_read_data(a.get(), buffer.data(), buffer.size())) > 0) {
          crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
          if (progress) progress(static_cast<std::uint64_t>(archive_filter_bytes(a.get(), -1)), bytes.size());
        }
        if (n == 0) files[fold_case(relative)].crc = static_cast<std::uint32_t>(crc);
        if (n < 0) {
          problems.push_back(label + ": item " + name + " cannot be read: " + reader_message(a.get()));
          if (n == ARCHIVE_FATAL) break;
        }
      }
    }
    // Every folder above an item is made as a folder.
    for (std::size_t at = relative.find(L'\\'); at != std::wstring::npos; at = relative.find(L'\\', at + 1)) {
      claim(relative.substr(0, at), true, name);
    }
  }
  if (progress && read_data) progress(bytes.size(), bytes.size());
  if (manifest != nullptr) {
    *manifest = PayloadManifest{};
    for (const auto& [folded, kind] : kinds) {
      if (kind.first) {
        manifest->folders.push_back(folders[folded]);
      } else if (auto it = files.find(folded); it != files.end()) {
        manifest->bytes += it->second.size;
        manifest->files.push_back(it->second);
      }
    }
  }
  return problems;
}

void add_folder_crcs(PayloadManifest& manifest, const std::filesystem::path& folder) {
  std::vector<char> buffer(1 << 16);
  for (auto& file : manifest.files) {
    std::string relative = file.path;
    for (char& c : relative)
      if (c == '\\') c = '/';
    std::ifstream in(folder / std::filesystem::u8path(relative), std::ios::binary);
    if (!in) continue;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::uint64_t size = 0;
    while (in) {
      in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
      const std::streamsize n = in.gcount();
      if (n <= 0) break;
      crc = crc32(crc, reinterpret_cast<const Bytef*>(buffer.data()), static_cast<uInt>(n));
      size += static_cast<std::uint64_t>(n);
    }
    if (in.bad() || size != file.size) continue;
    file.crc = static_cast<std::uint32_t>(crc);
  }
}

}  // namespace zep::pack
