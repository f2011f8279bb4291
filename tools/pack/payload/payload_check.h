#pragma once
// The payload as the installer will read it: every item name passes the
// installer's own path rules (the same code), and, for a ready-made archive,
// every item's data is read through with libarchive as the installer does.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zep::pack {

// What the payload installs, as the installer names it: paths relative to the
// destination folder with backslashes (UTF-8), in the order of their folded
// names. Folders include every folder above a file.
struct ManifestFile {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> crc;  // CRC-32 of the content, when it was read
};
struct PayloadManifest {
  std::vector<ManifestFile> files;
  std::vector<std::string> folders;
  std::uint64_t bytes = 0;  // sum of the file sizes
};

// The problems found, each one line naming `label` and the item; none when
// the installer would unpack the archive. `read_data`: decompress every item
// (unreadable methods, encryption, damage); without it only the names and
// item kinds are checked (an archive this program has just written).
// `warnings` (optional) gets what unpacks but not as meant: two files whose
// names differ only in case, which are one file on Windows (the later one
// wins). `progress` (optional) hears how many bytes of the archive were read.
// `manifest` (optional) gets the items the installer would write.
std::vector<std::string> check_payload(const std::vector<std::uint8_t>& archive, const std::string& label, bool read_data,
                                       std::vector<std::string>* warnings = nullptr,
                                       const std::function<void(std::uint64_t done, std::uint64_t total)>& progress = {},
                                       PayloadManifest* manifest = nullptr);

// The name of a 7z coder id ("BCJ2" for 0x0303011B), or null.
const char* sevenzip_method_name(unsigned long id);

}  // namespace zep::pack

namespace zep::pack {

// The coder ids of every folder of a 7z archive (the header's own coders
// included), read from its headers; an encoded header is decoded when it is
// LZMA, LZMA2 or stored. Empty optional when the headers cannot be read that
// way (libarchive's read-through then has the last word).
std::optional<std::vector<unsigned long>> sevenzip_methods(const std::vector<std::uint8_t>& archive);

// Fills in the CRC-32 of every file of `manifest` from the folder the archive
// was made of (each path joined to `folder`); a file that cannot be read
// keeps no CRC.
void add_folder_crcs(PayloadManifest& manifest, const std::filesystem::path& folder);

}  // namespace zep::pack
