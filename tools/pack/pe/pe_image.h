#pragma once
// A PE32 image held in memory: the parsed headers, and the one change the
// packer makes to it, a new resource section.
//
// Bytes after the last section's raw data (the overlay: for example the COFF
// symbol table of an unstripped build) are kept. When the resource section
// grows they move behind it, and PointerToSymbolTable moves with them when it
// pointed there. A certificate table lives in the overlay too, but a signed
// image is refused before it gets that far.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pack/result.h"

namespace zep::pack {

constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::uint16_t kSubsystemGui = 2;
constexpr std::uint16_t kSubsystemConsole = 3;
constexpr std::size_t kResourceDirectoryIndex = 2;
constexpr std::size_t kCertificateDirectoryIndex = 4;
constexpr std::size_t kBaseRelocationDirectoryIndex = 5;
constexpr std::uint32_t kSectionHeaderSize = 40;
constexpr std::uint32_t kResourceSectionCharacteristics = 0x40000040;  // initialized data, readable

struct Section {
  std::string name;               // up to 8 characters as stored
  std::uint32_t header_offset = 0;  // file offset of this section's header
  std::uint32_t virtual_size = 0;
  std::uint32_t virtual_address = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t characteristics = 0;

  // Bytes the section occupies in memory (a VirtualSize of 0 means SizeOfRawData).
  std::uint32_t mapped_size() const { return virtual_size != 0 ? virtual_size : raw_size; }
};

struct DataDirectory {
  std::uint32_t rva = 0;
  std::uint32_t size = 0;
  bool empty() const { return rva == 0 && size == 0; }
};

// Offsets of the header fields the writer touches.
struct PeFieldOffsets {
  std::uint32_t number_of_sections = 0;
  std::uint32_t pointer_to_symbol_table = 0;
  std::uint32_t size_of_initialized_data = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t checksum = 0;
  std::uint32_t data_directories = 0;
};

struct PeImage {
  std::vector<std::uint8_t> bytes;
  std::string label;  // names the file in messages

  std::uint16_t characteristics = 0;
  std::uint16_t subsystem = 0;
  std::uint32_t pointer_to_symbol_table = 0;
  std::uint32_t size_of_initialized_data = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t checksum = 0;
  std::uint32_t section_table_offset = 0;
  std::uint64_t raw_end = 0;  // end of the headers and of every section's raw data
  std::vector<DataDirectory> directories;
  std::vector<Section> sections;
  PeFieldOffsets fields;

  DataDirectory directory(std::size_t index) const {
    return index < directories.size() ? directories[index] : DataDirectory{};
  }
  // File offset of [rva, rva + length) when a section's raw data holds all of it.
  std::optional<std::uint64_t> file_offset(std::uint32_t rva, std::uint32_t length) const;
  // The section whose memory range contains `rva`.
  const Section* section_at(std::uint32_t rva) const;
};

// Parses the headers of a PE32 image, checking every bound. `label` names the
// file in error messages.
Result<PeImage> parse_pe(std::vector<std::uint8_t> bytes, const std::string& label);

// Refuses an image the packer must not change: not a GUI executable, a DLL,
// signed (certificate table present), or without a resource directory slot.
Status check_packable(const PeImage& image);

// Where the new resource section goes:
//  - it replaces the last section when that section is the current resource
//    section;
//  - it replaces the resource section in place when the one section after it
//    is the base relocations (what the linker writes: .rsrc, then .reloc),
//    which move behind it: their blocks name the pages they fix, not their
//    own place, so only their address and data directory 5 change;
//  - otherwise it is appended (the old one stays where it is, no longer
//    referenced).
struct ResourceSectionPlan {
  std::uint32_t virtual_address = 0;
  bool replaces_last = false;
  bool moves_relocations = false;  // the second case
};
Result<ResourceSectionPlan> plan_resource_section(const PeImage& image);

// The image with `section_data` (laid out for the planned address) as its
// resource section: section table, data directory 2 (and 5 when the
// relocations move), SizeOfImage, SizeOfInitializedData and the checksum
// updated.
Result<std::vector<std::uint8_t>> install_resource_section(const PeImage& image, const ResourceSectionPlan& plan,
                                                           const std::vector<std::uint8_t>& section_data);

// The layout rules the Windows loader enforces on what the writer produced:
// each section starts at the aligned end of the previous one, SizeOfImage is
// the aligned end of the last, and the checksum matches the file.
Status check_image_layout(const PeImage& image);

// The PE checksum of `bytes`, treating the 4 bytes at `checksum_offset` as zero.
std::uint32_t pe_checksum(const std::vector<std::uint8_t>& bytes, std::size_t checksum_offset);

}  // namespace zep::pack
