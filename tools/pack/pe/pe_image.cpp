#include "pack/pe/pe_image.h"

#include <algorithm>
#include <cstdio>

#include "pack/pe/byte_order.h"

namespace zep::pack {

namespace {

// Header layout (all offsets in bytes).
constexpr std::uint32_t kDosHeaderSize = 64;
constexpr std::uint32_t kLfanewOffset = 0x3c;
constexpr std::uint32_t kCoffHeaderSize = 20;
constexpr std::uint32_t kOptionalHeaderFixedSize = 96;  // PE32, up to NumberOfRvaAndSizes
constexpr std::uint32_t kMaxDataDirectories = 16;
constexpr std::uint16_t kFileExecutableImage = 0x0002;
constexpr std::uint16_t kFileDll = 0x2000;
// A 32-bit process maps the whole image; stay well inside its address space.
constexpr std::uint64_t kMaxImageSize = 0x7FFF0000;

std::string hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

bool power_of_two(std::uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

std::string section_label(const Section& s, std::size_t index) {
  return "section " + std::to_string(index) + " (" + s.name + ")";
}

}  // namespace

std::optional<std::uint64_t> PeImage::file_offset(std::uint32_t rva, std::uint32_t length) const {
  const Section* s = section_at(rva);
  if (s == nullptr) return std::nullopt;
  const std::uint64_t delta = rva - s->virtual_address;
  if (delta + length > s->raw_size) return std::nullopt;
  return static_cast<std::uint64_t>(s->raw_offset) + delta;
}

const Section* PeImage::section_at(std::uint32_t rva) const {
  for (const auto& s : sections) {
    if (rva >= s.virtual_address && rva - s.virtual_address < s.mapped_size()) return &s;
  }
  return nullptr;
}

Result<PeImage> parse_pe(std::vector<std::uint8_t> bytes, const std::string& label) {
  PeImage image;
  image.label = label;
  image.bytes = std::move(bytes);
  const ByteView view(image.bytes);
  const auto fail = [&](const std::string& what) { return bad_input(label + ": " + what); };

  std::uint16_t mz = 0;
  if (!view.u16(0, mz) || mz != 0x5a4d) return fail("not an executable (no MZ header)");
  if (view.size() < kDosHeaderSize) return fail("truncated DOS header");
  std::uint32_t pe_offset = 0;
  view.u32(kLfanewOffset, pe_offset);
  std::uint32_t signature = 0;
  if (!view.u32(pe_offset, signature)) return fail("PE header offset " + hex(pe_offset) + " is past the end of the file");
  if (signature != 0x00004550) return fail("no PE signature at " + hex(pe_offset) + " (a DOS program?)");

  const std::uint64_t coff = std::uint64_t{pe_offset} + 4;
  if (!view.contains(coff, kCoffHeaderSize)) return fail("truncated COFF header");
  std::uint16_t number_of_sections = 0, size_of_optional_header = 0;
  view.u16(coff + 2, number_of_sections);
  view.u32(coff + 8, image.pointer_to_symbol_table);
  view.u16(coff + 16, size_of_optional_header);
  view.u16(coff + 18, image.characteristics);
  image.fields.number_of_sections = static_cast<std::uint32_t>(coff + 2);
  image.fields.pointer_to_symbol_table = static_cast<std::uint32_t>(coff + 8);

  const std::uint64_t opt = coff + kCoffHeaderSize;
  std::uint16_t magic = 0;
  if (!view.u16(opt, magic) || size_of_optional_header < 2) return fail("truncated optional header");
  if (magic == kPe32PlusMagic) return fail("a 64-bit (PE32+) image; the installer is a 32-bit PE32 program");
  if (magic != kPe32Magic) return fail("unknown optional header magic " + hex(magic) + " (expected PE32, 0x10b)");
  if (size_of_optional_header < kOptionalHeaderFixedSize) {
    return fail("optional header too small (" + std::to_string(size_of_optional_header) + " bytes)");
  }
  if (!view.contains(opt, size_of_optional_header)) return fail("truncated optional header");

  view.u32(opt + 8, image.size_of_initialized_data);
  view.u32(opt + 32, image.section_alignment);
  view.u32(opt + 36, image.file_alignment);
  view.u32(opt + 56, image.size_of_image);
  view.u32(opt + 60, image.size_of_headers);
  view.u32(opt + 64, image.checksum);
  view.u16(opt + 68, image.subsystem);
  std::uint32_t number_of_directories = 0;
  view.u32(opt + 92, number_of_directories);
  image.fields.size_of_initialized_data = static_cast<std::uint32_t>(opt + 8);
  image.fields.size_of_image = static_cast<std::uint32_t>(opt + 56);
  image.fields.checksum = static_cast<std::uint32_t>(opt + 64);
  image.fields.data_directories = static_cast<std::uint32_t>(opt + kOptionalHeaderFixedSize);

  number_of_directories = std::min(number_of_directories, kMaxDataDirectories);
  if (kOptionalHeaderFixedSize + 8 * number_of_directories > size_of_optional_header) {
    return fail("data directories run past the optional header");
  }
  for (std::uint32_t i = 0; i < number_of_directories; ++i) {
    DataDirectory d;
    view.u32(opt + kOptionalHeaderFixedSize + 8 * i, d.rva);
    view.u32(opt + kOptionalHeaderFixedSize + 8 * i + 4, d.size);
    image.directories.push_back(d);
  }

  if (!power_of_two(image.file_alignment) || !power_of_two(image.section_alignment) ||
      image.section_alignment < image.file_alignment || image.file_alignment > 0x10000 ||
      (image.file_alignment < 512 && image.file_alignment != image.section_alignment)) {
    return fail("bad alignment (file " + hex(image.file_alignment) + ", section " + hex(image.section_alignment) + ")");
  }

  if (number_of_sections == 0) return fail("no sections");
  const std::uint64_t table = opt + size_of_optional_header;
  image.section_table_offset = static_cast<std::uint32_t>(table);
  if (!view.contains(table, std::uint64_t{number_of_sections} * kSectionHeaderSize)) {
    return fail("section table (" + std::to_string(number_of_sections) + " sections at " + hex(table) +
                ") runs past the end of the file");
  }
  const std::uint64_t table_end = table + std::uint64_t{number_of_sections} * kSectionHeaderSize;
  if (image.size_of_headers < table_end || image.size_of_headers > view.size()) {
    return fail("SizeOfHeaders " + hex(image.size_of_headers) + " does not cover the headers or exceeds the file");
  }

  image.raw_end = image.size_of_headers;
  std::uint64_t previous_end = 0;
  for (std::uint32_t i = 0; i < number_of_sections; ++i) {
    Section s;
    const std::uint64_t h = table + std::uint64_t{i} * kSectionHeaderSize;
    s.header_offset = static_cast<std::uint32_t>(h);
    for (int k = 0; k < 8 && image.bytes[h + k] != 0; ++k) s.name += static_cast<char>(image.bytes[h + k]);
    view.u32(h + 8, s.virtual_size);
    view.u32(h + 12, s.virtual_address);
    view.u32(h + 16, s.raw_size);
    view.u32(h + 20, s.raw_offset);
    view.u32(h + 36, s.characteristics);
    if (s.raw_size != 0 && !view.contains(s.raw_offset, s.raw_size)) {
      return fail(section_label(s, i) + " raw data (" + hex(s.raw_offset) + " + " + hex(s.raw_size) +
                  ") runs past the end of the file");
    }
    const std::uint64_t end = std::uint64_t{s.virtual_address} + s.mapped_size();
    if (s.virtual_address < previous_end || end > kMaxImageSize) {
      return fail(section_label(s, i) + " at " + hex(s.virtual_address) + " overlaps or is out of order");
    }
    previous_end = end;
    if (s.raw_size != 0) image.raw_end = std::max<std::uint64_t>(image.raw_end, std::uint64_t{s.raw_offset} + s.raw_size);
    image.sections.push_back(s);
  }
  return image;
}

Status check_packable(const PeImage& image) {
  const auto fail = [&](const std::string& what) { return bad_input(image.label + ": " + what); };
  if ((image.characteristics & kFileDll) != 0) return fail("a DLL, not an executable");
  if ((image.characteristics & kFileExecutableImage) == 0) return fail("not marked as an executable image");
  if (image.subsystem != kSubsystemGui) {
    const std::string kind = image.subsystem == kSubsystemConsole ? " (console)" : "";
    return fail("subsystem " + std::to_string(image.subsystem) + kind + "; the stub must be a GUI (2) executable");
  }
  if (!image.directory(kCertificateDirectoryIndex).empty()) {
    return fail("has a certificate table (it is signed); sign after packing");
  }
  if (image.directories.size() <= kResourceDirectoryIndex) return fail("the optional header has no resource directory");
  return ok_status();
}

namespace {

bool within(std::uint32_t rva, const Section& s) {
  return rva >= s.virtual_address && rva - s.virtual_address < s.mapped_size();
}

// The last two sections are the resource section and the base relocations,
// each named by its data directory alone, with raw data one after the other.
bool relocations_follow_resources(const PeImage& image) {
  const std::size_t n = image.sections.size();
  if (n < 2 || image.directories.size() <= kBaseRelocationDirectoryIndex) return false;
  const Section& rsrc = image.sections[n - 2];
  const Section& reloc = image.sections[n - 1];
  const DataDirectory resources = image.directory(kResourceDirectoryIndex);
  const DataDirectory relocations = image.directory(kBaseRelocationDirectoryIndex);
  if (resources.rva == 0 || resources.rva != rsrc.virtual_address) return false;
  if (relocations.rva == 0 || !within(relocations.rva, reloc) ||
      std::uint64_t{relocations.rva} + relocations.size > std::uint64_t{reloc.virtual_address} + reloc.mapped_size()) {
    return false;
  }
  if (reloc.raw_size == 0 || rsrc.raw_size == 0 || reloc.raw_offset != rsrc.raw_offset + rsrc.raw_size) return false;
  for (std::size_t i = 0; i < image.directories.size(); ++i) {
    if (i == kResourceDirectoryIndex || i == kBaseRelocationDirectoryIndex || i == kCertificateDirectoryIndex) continue;
    const DataDirectory d = image.directory(i);
    if (!d.empty() && (within(d.rva, rsrc) || within(d.rva, reloc))) return false;
  }
  return true;
}

}  // namespace

Result<ResourceSectionPlan> plan_resource_section(const PeImage& image) {
  const Section& last = image.sections.back();
  const DataDirectory resources = image.directory(kResourceDirectoryIndex);
  if (resources.rva != 0 && resources.rva == last.virtual_address) {
    return ResourceSectionPlan{last.virtual_address, true, false};
  }
  if (relocations_follow_resources(image)) {
    return ResourceSectionPlan{image.sections[image.sections.size() - 2].virtual_address, false, true};
  }

  // Appending needs a free, zeroed slot for one more section header.
  const std::uint64_t slot = image.section_table_offset + std::uint64_t{kSectionHeaderSize} * image.sections.size();
  std::uint64_t limit = image.size_of_headers;
  for (const auto& s : image.sections) {
    if (s.raw_size != 0) limit = std::min<std::uint64_t>(limit, s.raw_offset);
  }
  const bool zeroed = slot + kSectionHeaderSize <= image.bytes.size() &&
                      std::all_of(image.bytes.begin() + slot, image.bytes.begin() + slot + kSectionHeaderSize,
                                  [](std::uint8_t b) { return b == 0; });
  if (slot + kSectionHeaderSize > limit || !zeroed) {
    return bad_input(image.label + ": no room in the headers for another section header");
  }
  const std::uint64_t va = align_up(std::uint64_t{last.virtual_address} + last.mapped_size(), image.section_alignment);
  if (va >= kMaxImageSize) return bad_input(image.label + ": image too large");
  return ResourceSectionPlan{static_cast<std::uint32_t>(va), false, false};
}

Result<std::vector<std::uint8_t>> install_resource_section(const PeImage& image, const ResourceSectionPlan& plan,
                                                           const std::vector<std::uint8_t>& section_data) {
  const std::size_t n = image.sections.size();
  const std::size_t kept = plan.moves_relocations ? n - 2 : plan.replaces_last ? n - 1 : n;
  std::uint64_t kept_end = image.size_of_headers;
  for (std::size_t i = 0; i < kept; ++i) {
    const Section& s = image.sections[i];
    if (s.raw_size != 0) kept_end = std::max<std::uint64_t>(kept_end, std::uint64_t{s.raw_offset} + s.raw_size);
  }
  const std::uint64_t raw_offset = align_up(kept_end, image.file_alignment);
  const std::uint64_t raw_size = align_up(section_data.size(), image.file_alignment);
  std::uint64_t image_end = align_up(std::uint64_t{plan.virtual_address} + section_data.size(), image.section_alignment);
  // The relocations, when they move: the same bytes behind the new section.
  const Section* reloc = plan.moves_relocations ? &image.sections[n - 1] : nullptr;
  const std::uint64_t reloc_va = image_end;
  const std::uint64_t reloc_raw_offset = raw_offset + raw_size;
  if (reloc) image_end = align_up(reloc_va + reloc->mapped_size(), image.section_alignment);
  const std::uint64_t sections_end = reloc_raw_offset + (reloc ? reloc->raw_size : 0);
  if (image_end > kMaxImageSize || sections_end > kMaxImageSize) {
    return bad_input(image.label + ": resources too large for a 32-bit image (" + std::to_string(section_data.size()) +
                     " bytes)");
  }
  const std::uint64_t overlay_size = image.bytes.size() - image.raw_end;

  std::vector<std::uint8_t> out;
  out.reserve(sections_end + overlay_size);
  out.assign(image.bytes.begin(), image.bytes.begin() + kept_end);
  out.resize(raw_offset, 0);
  out.insert(out.end(), section_data.begin(), section_data.end());
  out.resize(raw_offset + raw_size, 0);
  if (reloc) {
    out.insert(out.end(), image.bytes.begin() + reloc->raw_offset, image.bytes.begin() + reloc->raw_offset + reloc->raw_size);
  }
  const std::uint64_t overlay_start = out.size();
  out.insert(out.end(), image.bytes.begin() + image.raw_end, image.bytes.end());

  // Section header.
  const std::uint32_t header = image.section_table_offset + kSectionHeaderSize * static_cast<std::uint32_t>(kept);
  std::fill(out.begin() + header, out.begin() + header + kSectionHeaderSize, 0);
  const char name[] = ".rsrc";
  std::copy(name, name + 5, out.begin() + header);
  put_u32(out, header + 8, static_cast<std::uint32_t>(section_data.size()));
  put_u32(out, header + 12, plan.virtual_address);
  put_u32(out, header + 16, static_cast<std::uint32_t>(raw_size));
  put_u32(out, header + 20, static_cast<std::uint32_t>(raw_offset));
  put_u32(out, header + 36, kResourceSectionCharacteristics);
  if (reloc) {
    // Its header stays as the linker wrote it but for where it lies.
    const std::uint32_t reloc_header = header + kSectionHeaderSize;
    put_u32(out, reloc_header + 12, static_cast<std::uint32_t>(reloc_va));
    put_u32(out, reloc_header + 20, static_cast<std::uint32_t>(reloc_raw_offset));
    const DataDirectory relocations = image.directory(kBaseRelocationDirectoryIndex);
    const std::uint32_t dir = image.fields.data_directories + 8 * kBaseRelocationDirectoryIndex;
    put_u32(out, dir, static_cast<std::uint32_t>(reloc_va + (relocations.rva - reloc->virtual_address)));
  }
  put_u16(out, image.fields.number_of_sections, static_cast<std::uint16_t>(kept + (reloc ? 2 : 1)));

  // The symbol table moves with the overlay.
  if (image.pointer_to_symbol_table >= image.raw_end && image.pointer_to_symbol_table < image.bytes.size()) {
    put_u32(out, image.fields.pointer_to_symbol_table,
            static_cast<std::uint32_t>(image.pointer_to_symbol_table - image.raw_end + overlay_start));
  }

  std::uint64_t initialized = std::uint64_t{image.size_of_initialized_data} + raw_size;
  if (plan.replaces_last) initialized -= std::min<std::uint64_t>(initialized, image.sections.back().raw_size);
  if (reloc) initialized -= std::min<std::uint64_t>(initialized, image.sections[n - 2].raw_size);
  put_u32(out, image.fields.size_of_initialized_data, static_cast<std::uint32_t>(std::min<std::uint64_t>(initialized, 0xFFFFFFFFu)));
  put_u32(out, image.fields.size_of_image, static_cast<std::uint32_t>(image_end));
  const std::uint32_t dir = image.fields.data_directories + 8 * kResourceDirectoryIndex;
  put_u32(out, dir, plan.virtual_address);
  put_u32(out, dir + 4, static_cast<std::uint32_t>(section_data.size()));
  put_u32(out, image.fields.checksum, pe_checksum(out, image.fields.checksum));
  return out;
}

Status check_image_layout(const PeImage& image) {
  const auto fail = [&](const std::string& what) { return io_error(image.label + ": " + what); };
  for (std::size_t i = 1; i < image.sections.size(); ++i) {
    const Section& prev = image.sections[i - 1];
    const std::uint64_t expected = align_up(std::uint64_t{prev.virtual_address} + prev.mapped_size(), image.section_alignment);
    if (image.sections[i].virtual_address != expected) {
      return fail(section_label(image.sections[i], i) + " starts at " + hex(image.sections[i].virtual_address) +
                  ", not at " + hex(expected) + " where the previous section ends");
    }
  }
  const Section& last = image.sections.back();
  const std::uint64_t end = align_up(std::uint64_t{last.virtual_address} + last.mapped_size(), image.section_alignment);
  if (image.size_of_image != end) return fail("SizeOfImage " + hex(image.size_of_image) + " is not " + hex(end));
  if (image.checksum != pe_checksum(image.bytes, image.fields.checksum)) return fail("checksum does not match");
  return ok_status();
}

std::uint32_t pe_checksum(const std::vector<std::uint8_t>& bytes, std::size_t checksum_offset) {
  std::uint64_t sum = 0;
  const std::size_t size = bytes.size();
  const auto byte_at = [&](std::size_t i) -> std::uint32_t {
    if (i >= size || (i >= checksum_offset && i < checksum_offset + 4)) return 0;
    return bytes[i];
  };
  for (std::size_t i = 0; i < size; i += 2) {
    sum += byte_at(i) | (byte_at(i + 1) << 8);
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + size);
}

}  // namespace zep::pack
