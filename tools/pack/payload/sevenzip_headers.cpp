// Reads the coder ids out of a 7z archive's headers (see payload_check.h).
#include <lzma.h>

#include <cstring>

#include "pack/pe/byte_order.h"
#include "pack/payload/payload_check.h"

namespace zep::pack {

namespace {

// Walks a 7z archive's header structure just far enough to list the coder ids in it, without
// unpacking any file data. sevenzip_methods finds the header through the 32-byte start of the
// archive, unpacks it first when it is encoded, and hands it to read_header. From there
// read_streams_info and read_folder fill plain structs, and collect copies the ids out. They share
// one Reader, whose failure flag sticks, so a caller may read several values and test ok()
// afterwards. Whatever the parser does not accept ends as an empty optional.
constexpr std::uint8_t kEnd = 0x00, kHeader = 0x01, kArchiveProperties = 0x02, kAdditionalStreamsInfo = 0x03,
                       kMainStreamsInfo = 0x04, kPackInfo = 0x06, kUnpackInfo = 0x07, kSubStreamsInfo = 0x08,
                       kSize = 0x09, kCrc = 0x0A, kFolder = 0x0B, kCodersUnpackSize = 0x0C, kEncodedHeader = 0x17;
// Upper bound for the stored header and for its decoded size, so that a size field cannot demand a
// huge allocation.
constexpr std::uint64_t kMaxHeader = 64u << 20;
constexpr std::uint64_t kMaxCount = 1u << 20;

struct Coder {
  unsigned long id = 0;
  std::vector<std::uint8_t> props;
};
// out_streams is summed over the coders, and unpack_sizes gets one entry for each of those
// streams.
struct Folder {
  std::vector<Coder> coders;
  std::uint64_t out_streams = 0;
  std::vector<std::uint64_t> unpack_sizes;
};
struct StreamsInfo {
  // Counted from the end of the 32-byte signature header, not from the start of the archive.
  std::uint64_t pack_pos = 0;
  std::vector<std::uint64_t> pack_sizes;
  std::vector<Folder> folders;
};

// A cursor over header bytes; any read past the end makes it fail for good.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  std::uint8_t byte() {
    if (pos_ >= size_) {
      ok_ = false;
      // Zero equals kEnd, so loops that read ids stop by themselves once the data runs out.
      return 0;
    }
    return data_[pos_++];
  }
  // 7z's variable-length number: the leading one bits of the first byte
  // count the extra bytes.
  std::uint64_t number() {
    const std::uint8_t first = byte();
    std::uint8_t mask = 0x80;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) {
      if ((first & mask) == 0) {
        // The bits below the first zero bit are the top of the value. For 0x81 0x02, one extra
        // byte gives 2, the remaining bits give 1, and the result is 1 << 8 | 2 = 258.
        const std::uint64_t high = first & (mask - 1u);
        return value | (high << (8 * i));
      }
      value |= std::uint64_t{byte()} << (8 * i);
      mask >>= 1;
    }
    // Reached only for a first byte of 0xFF: the eight bytes after it are the whole value.
    return value;
  }
  std::uint64_t count() {
    const std::uint64_t n = number();
    if (n > kMaxCount) ok_ = false;
    // A failed count comes back as 0, so loops and resizes that use it do nothing.
    return ok_ ? n : 0;
  }
  void skip(std::uint64_t n) {
    if (n > size_ - pos_) {
      ok_ = false;
      pos_ = size_;
      return;
    }
    pos_ += n;
  }
  void bytes(std::uint64_t n, std::vector<std::uint8_t>& out) {
    if (n > size_ - pos_) {
      ok_ = false;
      return;
    }
    out.assign(data_ + pos_, data_ + pos_ + n);
    pos_ += n;
  }
  void fail() { ok_ = false; }

 private:
  // Borrowed, not owned: the bytes must outlive the Reader.
  const std::uint8_t* data_;
  std::size_t size_;
  // Never exceeds size_, so size_ - pos_ cannot wrap in the bounds checks.
  std::size_t pos_ = 0;
  bool ok_ = true;
};

void skip_digests(Reader& r, std::uint64_t n) {
  const std::uint8_t all_defined = r.byte();
  std::uint64_t defined = n;
  if (!all_defined) {
    defined = 0;
    // Without the all-defined mark, a bit per item follows, high bit first. For n = 10 that is two
    // bytes, of which only the top two bits of the second count. Each defined digest takes 4
    // bytes.
    for (std::uint64_t i = 0; i < n; i += 8) {
      const std::uint8_t bits = r.byte();
      for (int b = 0; b < 8 && i + b < n; ++b) defined += (bits >> (7 - b)) & 1;
    }
  }
  r.skip(4 * defined);
}

void read_folder(Reader& r, Folder& f) {
  const std::uint64_t coders = r.count();
  std::uint64_t in_total = 0;
  for (std::uint64_t i = 0; i < coders && r.ok(); ++i) {
    const std::uint8_t flags = r.byte();
    if (flags & 0x80) return r.fail();  // alternative methods: not in use
    const unsigned id_size = flags & 0x0F;
    if (id_size > 8) return r.fail();
    Coder c;
    // Ids are stored high byte first: 03 01 01 becomes 0x030101.
    for (unsigned b = 0; b < id_size; ++b) c.id = (c.id << 8) | r.byte();
    std::uint64_t in = 1, out = 1;
    if (flags & 0x10) {
      in = r.count();
      out = r.count();
    }
    if (flags & 0x20) r.bytes(r.count(), c.props);
    in_total += in;
    f.out_streams += out;
    f.coders.push_back(std::move(c));
  }
  if (f.out_streams == 0) return r.fail();
  // Every out stream but the final one feeds another coder, which takes one bind pair each.
  const std::uint64_t bind_pairs = f.out_streams - 1;
  for (std::uint64_t i = 0; i < bind_pairs && r.ok(); ++i) {
    r.number();
    r.number();
  }
  // Keeps the subtraction below from wrapping.
  if (in_total < bind_pairs) return r.fail();
  const std::uint64_t packed = in_total - bind_pairs;
  // The indexes of packed streams are listed only when there are several. Two simple coders in a
  // chain have 2 in streams and 1 bind pair, so 1 packed stream and no list.
  if (packed > 1) {
    for (std::uint64_t i = 0; i < packed && r.ok(); ++i) r.number();
  }
}

void read_streams_info(Reader& r, StreamsInfo& info) {
  for (std::uint8_t id = r.byte(); r.ok() && id != kEnd; id = r.byte()) {
    if (id == kPackInfo) {
      info.pack_pos = r.number();
      const std::uint64_t n = r.count();
      for (std::uint8_t p = r.byte(); r.ok() && p != kEnd; p = r.byte()) {
        if (p == kSize) {
          for (std::uint64_t i = 0; i < n && r.ok(); ++i) info.pack_sizes.push_back(r.number());
        } else if (p == kCrc) {
          skip_digests(r, n);
        } else {
          return r.fail();
        }
      }
    } else if (id == kUnpackInfo) {
      if (r.byte() != kFolder) return r.fail();
      const std::uint64_t n = r.count();
      if (r.byte() != 0) return r.fail();  // folders stored elsewhere: not in use
      info.folders.resize(n);
      for (auto& f : info.folders) {
        if (!r.ok()) return;
        read_folder(r, f);
      }
      if (r.byte() != kCodersUnpackSize) return r.fail();
      // The sizes follow after all the folders, so they need a second pass in the same order.
      for (auto& f : info.folders) {
        for (std::uint64_t i = 0; i < f.out_streams && r.ok(); ++i) f.unpack_sizes.push_back(r.number());
      }
      for (std::uint8_t p = r.byte(); r.ok() && p != kEnd; p = r.byte()) {
        if (p != kCrc) return r.fail();
        skip_digests(r, n);
      }
    } else if (id == kSubStreamsInfo) {
      return;  // the coders are known by now; the rest is not needed
    } else {
      return r.fail();
    }
  }
}

void collect(const StreamsInfo& info, std::vector<unsigned long>& ids) {
  for (const auto& f : info.folders) {
    for (const auto& c : f.coders) ids.push_back(c.id);
  }
}

// Decodes a one-coder folder (LZMA, LZMA2 or stored) into `out`.
bool decode_folder(const Folder& f, const std::uint8_t* packed, std::size_t packed_size, std::vector<std::uint8_t>& out) {
  if (f.coders.size() != 1 || f.unpack_sizes.size() != 1 || f.unpack_sizes[0] > kMaxHeader) return false;
  const Coder& c = f.coders[0];
  out.resize(static_cast<std::size_t>(f.unpack_sizes[0]));
  if (c.id == 0x00) {
    // Extra packed bytes are tolerated; too few would make the copy read past the input.
    if (packed_size < out.size()) return false;
    std::memcpy(out.data(), packed, out.size());
    return true;
  }
  lzma_filter filters[2] = {{LZMA_VLI_UNKNOWN, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
  if (c.id == 0x030101) {
    filters[0].id = LZMA_FILTER_LZMA1;
  } else if (c.id == 0x21) {
    filters[0].id = LZMA_FILTER_LZMA2;
  } else {
    return false;
  }
  if (lzma_properties_decode(&filters[0], nullptr, c.props.data(), c.props.size()) != LZMA_OK) return false;
  lzma_stream s = LZMA_STREAM_INIT;
  const lzma_ret init = lzma_raw_decoder(&s, filters);
  free(filters[0].options);  // copied by the decoder
  if (init != LZMA_OK) return false;
  s.next_in = packed;
  s.avail_in = packed_size;
  s.next_out = out.data();
  s.avail_out = out.size();
  lzma_ret r = LZMA_OK;
  // Success is judged by the output being full, not by LZMA_STREAM_END, since a raw LZMA1 stream
  // may carry no end marker.
  while (r == LZMA_OK && s.avail_out > 0) {
    r = lzma_code(&s, LZMA_FINISH);
    // The input is used up but the output is not full: the stream is cut short.
    if (s.avail_in == 0 && s.avail_out > 0 && r == LZMA_OK) break;
  }
  const bool complete = s.avail_out == 0;
  lzma_end(&s);
  return complete;
}

bool read_header(Reader& r, std::vector<unsigned long>& ids) {
  for (std::uint8_t id = r.byte(); r.ok() && id != kEnd; id = r.byte()) {
    if (id == kArchiveProperties) {
      for (std::uint8_t p = r.byte(); r.ok() && p != kEnd; p = r.byte()) r.skip(r.number());
    } else if (id == kAdditionalStreamsInfo || id == kMainStreamsInfo) {
      StreamsInfo info;
      read_streams_info(r, info);
      collect(info, ids);
      // Stopping here is also necessary, because read_streams_info may have returned in the middle
      // of the substreams block.
      if (id == kMainStreamsInfo) return r.ok();  // the files' names and times are not needed
    } else {
      // A header without streams, such as that of an archive with only empty files, ends here with
      // success and no ids.
      return r.ok();
    }
  }
  return r.ok();
}

}  // namespace

std::optional<std::vector<unsigned long>> sevenzip_methods(const std::vector<std::uint8_t>& archive) {
  static const std::uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};
  if (archive.size() < 32 || std::memcmp(archive.data(), kSignature, 6) != 0) return std::nullopt;
  const ByteView view(archive);
  std::uint32_t lo = 0, hi = 0, size_lo = 0, size_hi = 0;
  view.u32(12, lo);
  view.u32(16, hi);
  view.u32(20, size_lo);
  view.u32(24, size_hi);
  const std::uint64_t offset = (std::uint64_t{hi} << 32) | lo;
  const std::uint64_t size = (std::uint64_t{size_hi} << 32) | size_lo;
  // The offset is compared first so that 32 + offset cannot wrap.
  if (size == 0 || size > kMaxHeader || offset > archive.size() || !view.contains(32 + offset, size)) return std::nullopt;

  std::vector<unsigned long> ids;
  Reader r(archive.data() + 32 + offset, static_cast<std::size_t>(size));
  std::uint8_t kind = r.byte();
  // Declared outside the branch because r points into it after the header is decoded.
  std::vector<std::uint8_t> decoded;
  if (kind == kEncodedHeader) {
    StreamsInfo info;
    read_streams_info(r, info);
    if (!r.ok() || info.folders.size() != 1 || info.pack_sizes.empty()) return std::nullopt;
    // The header's own coder comes first in the list, ahead of those of the file data.
    collect(info, ids);
    const std::uint64_t at = 32 + info.pack_pos;
    if (!view.contains(at, info.pack_sizes[0])) return std::nullopt;
    if (!decode_folder(info.folders[0], archive.data() + at, static_cast<std::size_t>(info.pack_sizes[0]), decoded)) {
      return std::nullopt;
    }
    r = Reader(decoded.data(), decoded.size());
    // Only one level of encoding is followed: a decoded header that is itself encoded fails the
    // kHeader test below.
    kind = r.byte();
  }
  if (kind != kHeader || !read_header(r, ids)) return std::nullopt;
  return ids;
}

}  // namespace zep::pack
