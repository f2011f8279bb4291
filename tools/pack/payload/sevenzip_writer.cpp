#include "pack/payload/sevenzip_writer.h"

#include <lzma.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace zep::pack {

namespace fs = std::filesystem;

namespace {

// Property ids of the 7z header.
constexpr std::uint8_t kEnd = 0x00, kHeader = 0x01, kMainStreamsInfo = 0x04, kFilesInfo = 0x05, kPackInfo = 0x06,
                       kUnpackInfo = 0x07, kSubStreamsInfo = 0x08, kSize = 0x09, kCrc = 0x0A, kFolder = 0x0B,
                       kCodersUnpackSize = 0x0C, kNumUnpackStream = 0x0D, kEmptyStream = 0x0E, kEmptyFile = 0x0F,
                       kName = 0x11, kMTime = 0x14, kWinAttributes = 0x15, kEncodedHeader = 0x17;

constexpr std::uint8_t kLzma2Id[] = {0x21};
constexpr std::uint8_t kBcjX86Id[] = {0x03, 0x03, 0x01, 0x03};

constexpr std::uint32_t kAttributeReadOnly = 0x01, kAttributeDirectory = 0x10, kAttributeArchive = 0x20,
                        kAttributeUnixMode = 0x8000;  // the high 16 bits hold st_mode
constexpr std::uint32_t kModeFile = 0100000, kModeDirectory = 0040000;

constexpr std::uint64_t kMaxDictionary = kLargestBlock;
// What the encoders may take together: each takes about 11 times its
// dictionary (the match finder's tables).
constexpr std::uint64_t kEncodersMemory = 3ull << 30;
constexpr std::size_t kReadChunk = 1 << 20;
constexpr std::int64_t kFileTimeEpoch = 11644473600;  // seconds from 1601 to 1970

// ---- Planning: which file goes into which block ----

struct Block {
  bool executable = false;
  std::vector<const TreeItem*> files;
  std::uint64_t bytes = 0;
};

// True when the file starts with a PE image's headers: "MZ", and "PE\0\0" at
// the offset the DOS header gives.
Result<bool> is_pe_file(const TreeItem& item) {
  if (item.size < 0x40) return false;
  std::ifstream in(item.path, std::ios::binary);
  if (!in) return bad_input(item.path.u8string() + ": cannot open");
  unsigned char dos[0x40];
  if (!in.read(reinterpret_cast<char*>(dos), sizeof dos)) return bad_input(item.path.u8string() + ": read failed");
  if (dos[0] != 'M' || dos[1] != 'Z') return false;
  const std::uint32_t at = dos[0x3C] | dos[0x3D] << 8 | dos[0x3E] << 16 | std::uint32_t(dos[0x3F]) << 24;
  if (at > item.size || item.size - at < 4) return false;
  unsigned char signature[4];
  if (!in.seekg(at) || !in.read(reinterpret_cast<char*>(signature), sizeof signature)) {
    return bad_input(item.path.u8string() + ": read failed");
  }
  return signature[0] == 'P' && signature[1] == 'E' && signature[2] == 0 && signature[3] == 0;
}

// The last part of the entry name, and its extension in lower case.
std::string base_name(const std::string& name) { return name.substr(name.rfind('/') + 1); }
std::string extension_of(const std::string& name) {
  const std::string base = base_name(name);
  const std::size_t dot = base.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : base.substr(dot + 1);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// Cuts `files` (already in order) into blocks of about `block_size` input
// bytes at file boundaries; a file larger than that gets a block of its own.
void cut_blocks(const std::vector<const TreeItem*>& files, bool executable, std::uint64_t block_size,
                std::vector<Block>* blocks) {
  Block current;
  current.executable = executable;
  for (const TreeItem* file : files) {
    if (!current.files.empty() && current.bytes + file->size > block_size) {
      blocks->push_back(std::move(current));
      current = Block{};
      current.executable = executable;
    }
    current.files.push_back(file);
    current.bytes += file->size;
  }
  if (!current.files.empty()) blocks->push_back(std::move(current));
}

Result<std::vector<Block>> plan_blocks(const std::vector<TreeItem>& items, std::uint64_t block_size) {
  struct Keyed {
    std::string extension, base;
    const TreeItem* item;
  };
  std::vector<Keyed> groups[2];  // plain files, executables
  for (const TreeItem& item : items) {
    if (item.directory || item.size == 0) continue;
    Result<bool> executable = is_pe_file(item);
    if (!executable) return executable.error();
    groups[*executable ? 1 : 0].push_back(Keyed{extension_of(item.name), base_name(item.name), &item});
  }
  std::vector<Block> blocks;
  for (int executable = 0; executable < 2; ++executable) {
    std::vector<Keyed>& group = groups[executable];
    std::sort(group.begin(), group.end(), [](const Keyed& a, const Keyed& b) {
      if (a.extension != b.extension) return a.extension < b.extension;
      if (a.base != b.base) return a.base < b.base;
      return a.item->name < b.item->name;
    });
    std::vector<const TreeItem*> files;
    for (const Keyed& k : group) files.push_back(k.item);
    cut_blocks(files, executable == 1, std::max<std::uint64_t>(block_size, 1), &blocks);
  }
  return blocks;
}

// ---- Compressing one block ----

struct EncodedBlock {
  std::vector<std::uint8_t> packed;  // emptied once written out
  std::uint64_t packed_size = 0;
  std::vector<std::uint32_t> crcs;  // one per file
  std::uint8_t dictionary_property = 0;
};

struct StreamDeleter {
  void operator()(lzma_stream* s) const {
    lzma_end(s);
    delete s;
  }
};

// Runs the encoder over `in` (LZMA_RUN) or to its end (LZMA_FINISH),
// appending what it gives to `out`.
bool encode(lzma_stream* s, const std::uint8_t* in, std::size_t size, lzma_action action, std::vector<std::uint8_t>* out) {
  s->next_in = in;
  s->avail_in = size;
  for (;;) {
    const std::size_t used = out->size();
    out->resize(used + std::max<std::size_t>(kReadChunk, s->avail_in));
    s->next_out = out->data() + used;
    s->avail_out = out->size() - used;
    const lzma_ret ret = lzma_code(s, action);
    out->resize(out->size() - s->avail_out);
    if (ret == LZMA_STREAM_END) return true;
    if (ret != LZMA_OK) return false;
    if (action == LZMA_RUN && s->avail_in == 0) return true;
  }
}

// The dictionary of a block of `bytes` input bytes, as its LZMA2 property.
std::uint8_t block_dictionary(std::uint64_t bytes) {
  return lzma2_dictionary_property(std::min(std::max<std::uint64_t>(bytes, LZMA_DICT_SIZE_MIN), kMaxDictionary));
}

// What one encoder takes for a block of `bytes` (0 when the preset is unknown).
std::uint64_t encoder_memory(std::uint64_t bytes, std::uint32_t level) {
  lzma_options_lzma lzma2{};
  if (lzma_lzma_preset(&lzma2, level)) return 0;
  lzma2.dict_size = static_cast<std::uint32_t>(lzma2_dictionary_size(block_dictionary(bytes)));
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
  const std::uint64_t usage = lzma_raw_encoder_memusage(filters);
  return usage == UINT64_MAX ? 0 : usage;
}

Result<EncodedBlock> encode_block(const Block& block, std::uint32_t level, std::atomic<std::uint64_t>* read,
                                  const std::atomic<bool>& stop) {
  const std::string label = block.files.front()->path.u8string();
  EncodedBlock result;
  result.dictionary_property = block_dictionary(block.bytes);
  lzma_options_lzma lzma2{};
  if (lzma_lzma_preset(&lzma2, level)) return bad_input("LZMA preset " + std::to_string(level) + " does not exist");
  lzma2.dict_size = static_cast<std::uint32_t>(lzma2_dictionary_size(result.dictionary_property));
  const lzma_filter plain[] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
  const lzma_filter executable[] = {{LZMA_FILTER_X86, nullptr}, {LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::unique_ptr<lzma_stream, StreamDeleter> stream(new lzma_stream(LZMA_STREAM_INIT));
  if (lzma_raw_encoder(stream.get(), block.executable ? executable : plain) != LZMA_OK) {
    return io_error(label + ": cannot start the LZMA2 encoder (out of memory?)");
  }

  std::vector<std::uint8_t> buffer(kReadChunk);
  for (const TreeItem* file : block.files) {
    std::ifstream in(file->path, std::ios::binary);
    if (!in) return bad_input(file->path.u8string() + ": cannot open");
    std::uint32_t crc = 0;
    for (std::uint64_t left = file->size; left > 0;) {
      if (stop) return io_error(label + ": stopped");
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      in.read(reinterpret_cast<char*>(buffer.data()), static_cast<std::streamsize>(want));
      if (static_cast<std::size_t>(in.gcount()) != want) return bad_input(file->path.u8string() + ": read failed (file changed?)");
      crc = lzma_crc32(buffer.data(), want, crc);
      if (!encode(stream.get(), buffer.data(), want, LZMA_RUN, &result.packed)) {
        return io_error(file->path.u8string() + ": compressing failed");
      }
      left -= want;
      *read += want;
    }
    result.crcs.push_back(crc);
  }
  if (!encode(stream.get(), nullptr, 0, LZMA_FINISH, &result.packed)) return io_error(label + ": compressing failed");
  result.packed.shrink_to_fit();
  result.packed_size = result.packed.size();
  return result;
}

// Compresses blocks on worker threads, each taken in turn by the first idle
// worker; the caller takes the results in block order.
class BlockPool {
 public:
  BlockPool(const std::vector<Block>& blocks, std::uint32_t level, unsigned threads)
      : blocks_(blocks), level_(level), slots_(blocks.size()) {
    // Fewer threads than asked if the system gives no more; with none at
    // all, take() compresses each block itself.
    try {
      for (unsigned i = 0; i < threads; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
  }
  ~BlockPool() {
    stop_ = true;
    for (std::thread& t : workers_) t.join();
  }
  BlockPool(const BlockPool&) = delete;
  BlockPool& operator=(const BlockPool&) = delete;

  // Waits for block `index`, calling `tick` now and then meanwhile.
  Result<EncodedBlock> take(std::size_t index, const std::function<void()>& tick) {
    if (workers_.empty()) return encode_block(blocks_[index], level_, &slots_[index].read, stop_);
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        if (done_.wait_for(lock, std::chrono::milliseconds(200), [&] { return slots_[index].result != nullptr; })) {
          Result<EncodedBlock> result = std::move(*slots_[index].result);
          slots_[index].result.reset();
          return result;
        }
      }
      tick();
    }
  }

  // Input bytes read by the workers so far.
  std::uint64_t bytes_read() const {
    std::uint64_t sum = 0;
    for (const Slot& slot : slots_) sum += slot.read;
    return sum;
  }

 private:
  struct Slot {
    std::unique_ptr<Result<EncodedBlock>> result;  // under mutex_
    std::atomic<std::uint64_t> read{0};
  };

  void work() {
    for (;;) {
      const std::size_t index = next_++;
      if (index >= blocks_.size() || stop_) return;
      std::unique_ptr<Result<EncodedBlock>> result;
      try {
        result = std::make_unique<Result<EncodedBlock>>(encode_block(blocks_[index], level_, &slots_[index].read, stop_));
      } catch (const std::bad_alloc&) {
        result = std::make_unique<Result<EncodedBlock>>(
            io_error(blocks_[index].files.front()->path.u8string() + ": out of memory while compressing"));
      }
      {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[index].result = std::move(result);
      }
      done_.notify_all();
    }
  }

  const std::vector<Block>& blocks_;
  const std::uint32_t level_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable done_;
  std::vector<std::thread> workers_;  // last: started after everything above
};

// ---- The header ----

class HeaderWriter {
 public:
  std::vector<std::uint8_t>& bytes() { return out_; }
  void byte(std::uint8_t b) { out_.push_back(b); }
  void raw(const std::uint8_t* p, std::size_t n) { out_.insert(out_.end(), p, p + n); }
  void raw(const std::vector<std::uint8_t>& v) { raw(v.data(), v.size()); }
  // The 7z variable-length number: the first byte's leading one bits count
  // the little-endian bytes that follow; its remaining bits are the top.
  void number(std::uint64_t v) {
    int extra = 0;
    while (extra < 8 && v >= (std::uint64_t{1} << (7 * (extra + 1)))) ++extra;
    const std::uint8_t marks = static_cast<std::uint8_t>(0xFF00 >> extra);
    const std::uint8_t top = extra == 8 ? 0 : static_cast<std::uint8_t>(v >> (8 * extra));
    byte(static_cast<std::uint8_t>(marks | top));
    for (int i = 0; i < extra; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Flags packed high bit first.
  void bits(const std::vector<bool>& flags) {
    for (std::size_t i = 0; i < flags.size(); i += 8) {
      std::uint8_t b = 0;
      for (std::size_t j = 0; j < 8 && i + j < flags.size(); ++j) {
        if (flags[i + j]) b |= static_cast<std::uint8_t>(0x80 >> j);
      }
      byte(b);
    }
  }
  // A file property: its id, its size, its bytes.
  void property(std::uint8_t id, const HeaderWriter& body) {
    byte(id);
    number(body.out_.size());
    raw(body.out_);
  }

 private:
  std::vector<std::uint8_t> out_;
};

Result<std::vector<std::uint8_t>> utf16le_name(const TreeItem& item) {
  const std::string& s = item.name;
  std::vector<std::uint8_t> out;
  const auto unit = [&](std::uint32_t u) {
    out.push_back(static_cast<std::uint8_t>(u));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  };
  for (std::size_t i = 0; i < s.size();) {
    const auto lead = static_cast<unsigned char>(s[i]);
    const int more = lead < 0x80 ? 0 : (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
    if (more < 0 || s.size() - i <= static_cast<std::size_t>(more)) {
      return bad_input(item.path.u8string() + ": the name is not UTF-8");
    }
    std::uint32_t c = more == 0 ? lead : lead & (0x3F >> more);
    for (int k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(s[i + k]);
      if ((next & 0xC0) != 0x80) return bad_input(item.path.u8string() + ": the name is not UTF-8");
      c = c << 6 | (next & 0x3F);
    }
    static const std::uint32_t kLeast[] = {0, 0x80, 0x800, 0x10000};
    if (c < kLeast[more] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      return bad_input(item.path.u8string() + ": the name is not UTF-8");
    }
    if (c >= 0x10000) {
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
    i += static_cast<std::size_t>(more) + 1;
  }
  unit(0);
  return out;
}

std::uint64_t file_time(std::int64_t unix_seconds) {
  if (unix_seconds < -kFileTimeEpoch) return 0;
  return static_cast<std::uint64_t>(unix_seconds + kFileTimeEpoch) * 10000000u;
}

std::uint32_t attributes(const TreeItem& item) {
  if (item.directory) return kAttributeDirectory | kAttributeUnixMode | (kModeDirectory | 0755) << 16;
  const std::uint32_t permissions = item.read_only ? 0444 : 0644;
  return kAttributeArchive | (item.read_only ? kAttributeReadOnly : 0) | kAttributeUnixMode |
         (kModeFile | permissions) << 16;
}

void write_coder(HeaderWriter& h, const std::uint8_t* id, std::size_t id_size, const std::uint8_t* props,
                 std::size_t props_size) {
  h.byte(static_cast<std::uint8_t>(id_size | (props_size > 0 ? 0x20 : 0)));
  h.raw(id, id_size);
  if (props_size > 0) {
    h.number(props_size);
    h.raw(props, props_size);
  }
}

// Pack, unpack and substream information of the blocks, in block order.
void write_streams(HeaderWriter& h, const std::vector<Block>& blocks, const std::vector<EncodedBlock>& encoded) {
  h.byte(kMainStreamsInfo);
  h.byte(kPackInfo);
  h.number(0);
  h.number(blocks.size());
  h.byte(kSize);
  for (const EncodedBlock& e : encoded) h.number(e.packed_size);
  h.byte(kEnd);

  h.byte(kUnpackInfo);
  h.byte(kFolder);
  h.number(blocks.size());
  h.byte(0);  // folders in the header itself
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (blocks[i].executable) {
      // The packed stream feeds coder 0 (LZMA2), whose output (out stream 0)
      // is bound to the input of coder 1 (the filter, in stream 1). Readers
      // such as libarchive take the filter only in this order.
      h.number(2);
      write_coder(h, kLzma2Id, sizeof kLzma2Id, &encoded[i].dictionary_property, 1);
      write_coder(h, kBcjX86Id, sizeof kBcjX86Id, nullptr, 0);
      h.number(1);  // in stream
      h.number(0);  // out stream
    } else {
      h.number(1);
      write_coder(h, kLzma2Id, sizeof kLzma2Id, &encoded[i].dictionary_property, 1);
    }
  }
  h.byte(kCodersUnpackSize);
  for (const Block& b : blocks) {
    h.number(b.bytes);
    if (b.executable) h.number(b.bytes);
  }
  h.byte(kEnd);

  h.byte(kSubStreamsInfo);
  h.byte(kNumUnpackStream);
  bool several = false;
  for (const Block& b : blocks) {
    h.number(b.files.size());
    several = several || b.files.size() > 1;
  }
  if (several) {
    h.byte(kSize);
    for (const Block& b : blocks) {
      for (std::size_t i = 0; i + 1 < b.files.size(); ++i) h.number(b.files[i]->size);
    }
  }
  h.byte(kCrc);
  h.byte(1);  // all defined
  for (const EncodedBlock& e : encoded) {
    for (std::uint32_t crc : e.crcs) h.u32(crc);
  }
  h.byte(kEnd);
  h.byte(kEnd);
}

// Names, times and attributes of `entries`: first the files of the blocks in
// block order, then empty files, then directories.
Result<Done> write_files(HeaderWriter& h, const std::vector<const TreeItem*>& entries, std::size_t with_content,
                         const std::optional<std::int64_t>& fixed_time, bool record_times) {
  h.byte(kFilesInfo);
  h.number(entries.size());
  if (entries.empty()) {
    h.byte(kEnd);
    return Done{};
  }
  if (with_content < entries.size()) {
    std::vector<bool> empty_stream(entries.size(), false), empty_file;
    for (std::size_t i = with_content; i < entries.size(); ++i) {
      empty_stream[i] = true;
      empty_file.push_back(!entries[i]->directory);
    }
    HeaderWriter streams, files;
    streams.bits(empty_stream);
    h.property(kEmptyStream, streams);
    if (std::find(empty_file.begin(), empty_file.end(), true) != empty_file.end()) {
      files.bits(empty_file);
      h.property(kEmptyFile, files);
    }
  }
  HeaderWriter names, times, attrs;
  names.byte(0);  // names in the header itself
  times.byte(1);  // all defined
  times.byte(0);
  attrs.byte(1);
  attrs.byte(0);
  for (const TreeItem* item : entries) {
    Result<std::vector<std::uint8_t>> name = utf16le_name(*item);
    if (!name) return name.error();
    names.raw(*name);
    times.u64(file_time(fixed_time.value_or(item->mtime)));
    attrs.u32(attributes(*item));
  }
  h.property(kName, names);
  if (record_times) h.property(kMTime, times);
  h.property(kWinAttributes, attrs);
  h.byte(kEnd);
  return Done{};
}

// `header` as one LZMA2 stream, or nothing when that is not smaller than
// the header together with what describes it.
Result<std::vector<std::uint8_t>> pack_header(const std::vector<std::uint8_t>& header) {
  lzma_options_lzma lzma2{};
  if (lzma_lzma_preset(&lzma2, 9)) return io_error("the 7z header: no LZMA preset 9");
  lzma2.dict_size = static_cast<std::uint32_t>(lzma2_dictionary_size(block_dictionary(header.size())));
  const lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &lzma2}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::unique_ptr<lzma_stream, StreamDeleter> stream(new lzma_stream(LZMA_STREAM_INIT));
  if (lzma_raw_encoder(stream.get(), filters) != LZMA_OK) return io_error("the 7z header: cannot start the encoder");
  std::vector<std::uint8_t> packed;
  if (!encode(stream.get(), header.data(), header.size(), LZMA_RUN, &packed) ||
      !encode(stream.get(), nullptr, 0, LZMA_FINISH, &packed)) {
    return io_error("the 7z header: compressing failed");
  }
  constexpr std::size_t kDescription = 32;  // the encoded header's own bytes, about
  if (packed.size() + kDescription >= header.size()) packed.clear();
  return packed;
}

// The header that points to `header` packed as one LZMA2 stream of
// `packed_size` bytes at `packed_offset` (after the signature header).
HeaderWriter encoded_header(const std::vector<std::uint8_t>& header, std::uint64_t packed_offset,
                            std::uint64_t packed_size) {
  HeaderWriter h;
  h.byte(kEncodedHeader);
  h.byte(kPackInfo);
  h.number(packed_offset);
  h.number(1);
  h.byte(kSize);
  h.number(packed_size);
  h.byte(kEnd);
  h.byte(kUnpackInfo);
  h.byte(kFolder);
  h.number(1);
  h.byte(0);  // the folder in the header itself
  h.number(1);
  const std::uint8_t property = block_dictionary(header.size());
  write_coder(h, kLzma2Id, sizeof kLzma2Id, &property, 1);
  h.byte(kCodersUnpackSize);
  h.number(header.size());
  h.byte(kCrc);
  h.byte(1);  // all defined
  h.u32(lzma_crc32(header.data(), header.size(), 0));
  h.byte(kEnd);
  h.byte(kEnd);
  return h;
}

void put_le(std::vector<std::uint8_t>& out, std::size_t at, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The signature header at the start: where the header is, and its digest.
void write_start(std::vector<std::uint8_t>& out, std::uint64_t header_offset, const std::vector<std::uint8_t>& header) {
  static const std::uint8_t kSignature[] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C, 0, 4};
  std::copy(std::begin(kSignature), std::end(kSignature), out.begin());
  put_le(out, 12, header_offset, 8);
  put_le(out, 20, header.size(), 8);
  put_le(out, 28, lzma_crc32(header.data(), header.size(), 0), 4);
  put_le(out, 8, lzma_crc32(out.data() + 12, 20, 0), 4);
}

}  // namespace

std::uint64_t lzma2_dictionary_size(std::uint8_t property) {
  if (property >= 40) return 0xFFFFFFFFull;
  return std::uint64_t{2u | (property & 1u)} << (property / 2 + 11);
}

std::uint8_t lzma2_dictionary_property(std::uint64_t dictionary) {
  std::uint8_t p = 0;
  while (p < 40 && lzma2_dictionary_size(p) < dictionary) ++p;
  return p;
}

std::uint64_t payload_block_size(std::uint64_t total) {
  const std::uint64_t blocks = std::max(kMinBlocks, (total + kLargestBlock - 1) / kLargestBlock);
  return std::min(kLargestBlock, std::max(kSmallestBlock, (total + blocks - 1) / blocks));
}

Result<Archive> write_sevenzip(const fs::path& folder, const std::optional<std::int64_t>& fixed_time,
                               const ProgressFn& progress, const SevenZipOptions& options) {
  Result<std::vector<TreeItem>> items = collect_tree(folder, true);
  if (!items) return items.error();
  Archive result;
  result.input = stats_of(*items);
  const std::uint64_t block_size = options.block_size != 0 ? options.block_size : payload_block_size(result.input.bytes);
  Result<std::vector<Block>> blocks = plan_blocks(*items, block_size);
  if (!blocks) return blocks.error();

  // Entries in archive order: files with content as the blocks hold them,
  // then empty files, then directories.
  std::vector<const TreeItem*> entries;
  for (const Block& b : *blocks) entries.insert(entries.end(), b.files.begin(), b.files.end());
  const std::size_t with_content = entries.size();
  for (const TreeItem& item : *items) {
    if (!item.directory && item.size == 0) entries.push_back(&item);
  }
  for (const TreeItem& item : *items) {
    if (item.directory) entries.push_back(&item);
  }

  std::vector<std::uint8_t>& out = result.bytes;
  out.assign(32, 0);
  std::vector<EncodedBlock> encoded;
  {
    // One per core, at most kMaxEncoders, and as many as kEncodersMemory
    // holds for the largest block's dictionary.
    constexpr unsigned kMaxEncoders = 8;
    std::uint64_t largest = 0;
    for (const Block& b : *blocks) largest = std::max(largest, b.bytes);
    const std::uint64_t each = encoder_memory(largest, options.level);
    const unsigned affordable = static_cast<unsigned>(std::max<std::uint64_t>(1, kEncodersMemory / std::max<std::uint64_t>(each, 1)));
    const unsigned cores = options.threads != 0
                               ? options.threads
                               : std::min({kMaxEncoders, affordable, std::max(1u, std::thread::hardware_concurrency())});
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(cores, blocks->size()));
    BlockPool pool(*blocks, options.level, threads);
    std::uint64_t shown = 0;
    if (progress) progress(0, result.input.bytes);
    const auto tick = [&] {
      const std::uint64_t done = pool.bytes_read();
      if (progress && done != shown) progress(done, result.input.bytes);
      shown = done;
    };
    for (std::size_t i = 0; i < blocks->size(); ++i) {
      Result<EncodedBlock> block = pool.take(i, tick);
      if (!block) return block.error();
      out.insert(out.end(), block->packed.begin(), block->packed.end());
      block->packed.clear();
      block->packed.shrink_to_fit();
      encoded.push_back(std::move(*block));
      tick();
    }
  }

  HeaderWriter header;
  header.byte(kHeader);
  if (!blocks->empty()) write_streams(header, *blocks, encoded);
  // Written even with no entries: libarchive refuses a header without it.
  Result<Done> files = write_files(header, entries, with_content, fixed_time, options.record_times);
  if (!files) return files.error();
  header.byte(kEnd);
  // The names, sizes and checksums of many files compress well: the header
  // is stored as one more LZMA2 stream when that is smaller.
  Result<std::vector<std::uint8_t>> packed = pack_header(header.bytes());
  if (!packed) return packed.error();
  if (!packed->empty()) {
    const std::uint64_t packed_offset = out.size() - 32;
    out.insert(out.end(), packed->begin(), packed->end());
    header = encoded_header(header.bytes(), packed_offset, packed->size());
  }
  const std::uint64_t header_offset = out.size() - 32;
  out.insert(out.end(), header.bytes().begin(), header.bytes().end());
  write_start(out, header_offset, header.bytes());
  return result;
}

}  // namespace zep::pack
