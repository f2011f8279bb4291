/*
 * Parses the headers of a 7z archive held in memory and decodes the content of its folders with
 * the LZMA SDK. Archive::open and read_items both go through parse_archive, which checks the start
 * header, unpacks a packed header if there is one, and reads the streams and files sections into
 * Folder and Entry records. Content then comes out either piecewise, through FolderReader::start
 * and repeated calls of read, or in one go through decode_folder. The archive's bytes are not
 * copied, so they must outlive the Archive and its readers. Failures are reported as false with a
 * text in `why` or `error`.
 */
#include "payload/sevenzip_reader.h"

#include <7zCrc.h>
#include <Bra.h>
#include <Lzma2Dec.h>
#include <LzmaDec.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace zep {
namespace sevenzip {

namespace {

// Property and section ids of the 7z header.
enum : std::uint8_t {
    kEnd = 0x00,
    kHeader = 0x01,
    kArchiveProperties = 0x02,
    kAdditionalStreamsInfo = 0x03,
    kMainStreamsInfo = 0x04,
    kFilesInfo = 0x05,
    kPackInfo = 0x06,
    kUnpackInfo = 0x07,
    kSubStreamsInfo = 0x08,
    kSize = 0x09,
    kCrc = 0x0A,
    kFolder = 0x0B,
    kCodersUnpackSize = 0x0C,
    kNumUnpackStream = 0x0D,
    kEmptyStream = 0x0E,
    kEmptyFile = 0x0F,
    kAnti = 0x10,
    kName = 0x11,
    kCTime = 0x12,
    kATime = 0x13,
    kMTime = 0x14,
    kWinAttributes = 0x15,
    kEncodedHeader = 0x17,
    kStartPos = 0x18,
};

// Coder ids as the folder parsers assemble them, first byte highest: the bytes 03 01 01 in a
// header become 0x030101.
constexpr std::uint64_t kCopy = 0x00;
constexpr std::uint64_t kLzma2 = 0x21;
constexpr std::uint64_t kLzma = 0x030101;
constexpr std::uint64_t kBcj = 0x03030103;

// The header's offset and the packed streams' positions are recorded relative to the end of these
// 32 bytes, so this size is added to both.
constexpr std::size_t kSignatureHeaderSize = 32;
const std::uint8_t kSignature[6] = {'7', 'z', 0xBC, 0xAF, 0x27, 0x1C};

// CrcGenerateTable fills a table shared by the whole process, and folders may be decoded on
// several threads, so it must run once, before the first CrcUpdate.
std::once_flag crc_table_once;

std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint64_t le64(const std::uint8_t* p) { return le32(p) | std::uint64_t(le32(p + 4)) << 32; }

// Reads the fields of a header held in memory; every read is checked against
// the end, and after the first failed read every further read fails too.
class Fields {
public:
    Fields(const std::uint8_t* data, std::size_t size) : p_(data), size_(size) {}

    std::size_t remaining() const { return size_ - pos_; }
    bool ok() const { return ok_; }
    // Returns false so that a caller can mark the reader as failed and leave in one statement, as
    // in "return f.fail()". The mark is never taken back.
    bool fail() { return ok_ = false; }

    bool byte(std::uint8_t* v) {
        if (!ok_ || pos_ >= size_) return fail();
        *v = p_[pos_++];
        return true;
    }
    // The 7z variable-length number: the leading one bits of the first byte
    // count the bytes that follow.
    bool number(std::uint64_t* v) {
        std::uint8_t first;
        if (!byte(&first)) return false;
        std::uint8_t mask = 0x80;
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            if ((first & mask) == 0) {
                value |= std::uint64_t(first & (mask - 1)) << (8 * i);
                *v = value;
                return true;
            }
            std::uint8_t next;
            if (!byte(&next)) return false;
            value |= std::uint64_t(next) << (8 * i);
            mask >>= 1;
        }
        *v = value;
        return true;
    }
    // A number that counts things of at least `unit` bytes each in what is left.
    bool count(std::uint64_t* v, std::size_t unit = 1) {
        if (!number(v)) return false;
        if (*v > remaining() / unit) return fail();
        return true;
    }
    bool u32(std::uint32_t* v) {
        if (!ok_ || remaining() < 4) return fail();
        *v = le32(p_ + pos_);
        pos_ += 4;
        return true;
    }
    bool u64(std::uint64_t* v) {
        if (!ok_ || remaining() < 8) return fail();
        *v = le64(p_ + pos_);
        pos_ += 8;
        return true;
    }
    bool skip(std::uint64_t n) {
        // The comparison is made in 64 bits before the cast, so a huge value cannot be cut down to
        // a small one where size_t is narrower.
        if (!ok_ || n > remaining()) return fail();
        pos_ += static_cast<std::size_t>(n);
        return true;
    }
    // Hands out a pointer into the header itself, not a copy: it is good for as long as the
    // header's memory is. Callers that keep the bytes copy them.
    bool span(std::uint64_t n, const std::uint8_t** at) {
        if (!ok_ || n > remaining()) return fail();
        *at = p_ + pos_;
        pos_ += static_cast<std::size_t>(n);
        return true;
    }
    // Items are taken from the highest bit down, and a new byte is read whenever the mask has run
    // out. Ten items use two bytes, and a first byte of A0 sets items 0 and 2. The unused low bits
    // of the last byte are ignored.
    bool bits(std::size_t n, std::vector<bool>* out) {
        out->assign(n, false);
        std::uint8_t b = 0, mask = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (mask == 0) {
                if (!byte(&b)) return false;
                mask = 0x80;
            }
            (*out)[i] = (b & mask) != 0;
            mask >>= 1;
        }
        return true;
    }
    // "All defined" byte, else a bit per item.
    bool defined(std::size_t n, std::vector<bool>* out) {
        std::uint8_t all;
        if (!byte(&all)) return false;
        if (all) {
            out->assign(n, true);
            return true;
        }
        return bits(n, out);
    }

private:
    const std::uint8_t* p_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool ok_ = true;
};

// How a folder's coders are joined: how many outputs they have (one size is
// recorded for each), which of them is the folder's, how many packed streams
// go in.
struct Layout {
    std::size_t outputs = 1;
    std::size_t main_output = 0;
    std::size_t packed = 1;
};

// What the stream sections say, gathered across several readers. `folders` and `layouts` run in
// parallel, and so do `sizes`, `crc_defined` and `crcs`, which hold one element per file content,
// in folder order. A change that appends to one of a group must append to the others.
struct Streams {
    std::uint64_t pack_pos = 0;
    std::vector<std::uint64_t> pack_sizes;
    std::vector<Folder> folders;
    std::vector<Layout> layouts;  // one per folder
    // Per file content, in order.
    std::vector<std::uint64_t> sizes;
    std::vector<bool> crc_defined;
    std::vector<std::uint32_t> crcs;
};

// Reads which of the n items have a CRC and then the CRCs of just those. Both vectors end up n
// long, with 0 standing in where none is recorded, so callers can index them without a further
// check.
bool read_digests(Fields& f, std::size_t n, std::vector<bool>* defined, std::vector<std::uint32_t>* crcs) {
    if (!f.defined(n, defined)) return false;
    crcs->assign(n, 0);
    for (std::size_t i = 0; i < n; ++i)
        if ((*defined)[i] && !f.u32(&(*crcs)[i])) return false;
    return true;
}

// Fields may come in sequence until kEnd. Sizes not given stay 0. The number of sizes is compared
// with what the folders need later, in read_streams, since the folders are not read yet.
bool read_pack_info(Fields& f, Streams* s, std::string* why) {
    std::uint64_t n;
    if (!f.number(&s->pack_pos) || !f.count(&n)) return false;
    s->pack_sizes.assign(static_cast<std::size_t>(n), 0);
    for (;;) {
        std::uint64_t id;
        if (!f.number(&id)) return false;
        if (id == kEnd) return true;
        if (id == kSize) {
            for (auto& size : s->pack_sizes)
                if (!f.number(&size)) return false;
        } else if (id == kCrc) {
            std::vector<bool> defined;
            std::vector<std::uint32_t> crcs;
            // CRCs of the packed streams are read to get past them and then dropped.
            if (!read_digests(f, s->pack_sizes.size(), &defined, &crcs)) return false;
        } else {
            *why = "an unknown field in the pack information";
            return f.fail();
        }
    }
}

// Any folder, as far as its layout goes: its coders are recorded, not
// checked (for the items of an archive whose content another reader decodes).
bool read_folder_layout(Fields& f, Folder* folder, Layout* layout, std::string* why) {
    constexpr std::uint64_t kMaxCoders = 64, kMaxStreams = 64;
    std::uint64_t coders;
    if (!f.count(&coders, 2)) return false;
    if (coders == 0 || coders > kMaxCoders) {
        *why = "a folder of " + std::to_string(coders) + " coders";
        return f.fail();
    }
    folder->coders.resize(static_cast<std::size_t>(coders));
    std::uint64_t inputs = 0, outputs = 0;
    for (Coder& c : folder->coders) {
        std::uint8_t flags;
        if (!f.byte(&flags)) return false;
        // The low four bits give the length of the coder's id, 0x10 says that stream counts
        // follow, and 0x20 that properties follow. An id of more than 8 bytes would not fit the
        // 64-bit value built below.
        const unsigned id_size = flags & 0x0F;
        if ((flags & 0x80) || id_size > 8) {
            *why = "a coder with alternative methods";
            return f.fail();
        }
        const std::uint8_t* id;
        if (!f.span(id_size, &id)) return false;
        c.id = 0;
        for (unsigned i = 0; i < id_size; ++i) c.id = (c.id << 8) | id[i];
        std::uint64_t in = 1, out = 1;
        if ((flags & 0x10) && (!f.number(&in) || !f.number(&out))) return false;
        // With at most 64 coders of at most 64 streams each, the sums stay at or below 4096, so
        // they cannot overflow and the vector sized by them stays small.
        if (in > kMaxStreams || out > kMaxStreams) return f.fail();
        inputs += in;
        outputs += out;
        if (flags & 0x20) {
            std::uint64_t n;
            const std::uint8_t* props;
            if (!f.count(&n) || !f.span(n, &props)) return false;
            c.properties.assign(props, props + n);
        }
    }
    // Each output but the folder's is bound to an input; the inputs left are packed streams.
    if (outputs == 0 || inputs < outputs - 1) return f.fail();
    std::vector<bool> bound(static_cast<std::size_t>(outputs), false);
    for (std::uint64_t i = 0; i + 1 < outputs; ++i) {
        std::uint64_t in, out;
        if (!f.number(&in) || !f.number(&out)) return false;
        // Refusing an output that is bound twice guarantees that outputs - 1 different ones are
        // marked after the loop. Exactly one is then left unmarked, and the search for the main
        // output below always finds it.
        if (in >= inputs || out >= outputs || bound[static_cast<std::size_t>(out)]) return f.fail();
        bound[static_cast<std::size_t>(out)] = true;
    }
    // Two simple coders have 2 inputs and 2 outputs, so one bond: if it ties input 0 to output 1,
    // one input is left as the packed stream, and output 0 is the folder's.
    layout->packed = static_cast<std::size_t>(inputs - (outputs - 1));
    // The header lists the inputs fed by packed streams only when there are several. The indexes
    // are checked and dropped, because nothing is decoded from a folder read this way.
    if (layout->packed > 1) {
        for (std::size_t i = 0; i < layout->packed; ++i) {
            std::uint64_t index;
            if (!f.number(&index)) return false;
            if (index >= inputs) return f.fail();
        }
    }
    layout->outputs = static_cast<std::size_t>(outputs);
    layout->main_output = static_cast<std::size_t>(std::find(bound.begin(), bound.end(), false) - bound.begin());
    folder->decoder = 0;
    folder->filter = -1;
    return true;
}

// The strict counterpart of read_folder_layout, for folders that will be decoded: one decoder, or
// one decoder followed by the branch filter. It sets folder->decoder and folder->filter, which
// FolderReader and decode_folder rely on without checking the chain again.
bool read_folder(Fields& f, Folder* folder, Layout* layout, std::string* why) {
    std::uint64_t coders;
    if (!f.count(&coders, 2)) return false;
    if (coders == 0 || coders > 2) {
        *why = "a folder of " + std::to_string(coders) + " coders";
        return f.fail();
    }
    folder->coders.resize(static_cast<std::size_t>(coders));
    for (Coder& c : folder->coders) {
        std::uint8_t flags;
        if (!f.byte(&flags)) return false;
        const unsigned id_size = flags & 0x0F;
        // Coders with stream counts of their own are refused, so coder i has exactly input i and
        // output i. The bond test and the choice of the main output below depend on that.
        if ((flags & 0x10) || (flags & 0x80) || id_size > 8) {
            *why = "a coder with several streams";
            return f.fail();
        }
        const std::uint8_t* id;
        if (!f.span(id_size, &id)) return false;
        c.id = 0;
        for (unsigned i = 0; i < id_size; ++i) c.id = (c.id << 8) | id[i];
        if (flags & 0x20) {
            std::uint64_t n;
            const std::uint8_t* props;
            if (!f.count(&n) || !f.span(n, &props)) return false;
            c.properties.assign(props, props + n);
        }
    }
    // Simple coders: as many bonds as coders less one, one packed stream.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bonds(folder->coders.size() - 1);
    for (auto& bond : bonds)
        if (!f.number(&bond.first) || !f.number(&bond.second)) return false;

    const auto is_decoder = [](std::uint64_t id) { return id == kCopy || id == kLzma2 || id == kLzma; };
    if (folder->coders.size() == 1) {
        if (!is_decoder(folder->coders[0].id)) {
            *why = "a coder this reader does not decode";
            return f.fail();
        }
        folder->decoder = 0;
        *layout = Layout();
        return true;
    }
    // Two coders: the branch filter's input is bound to the decoder's output.
    const std::size_t filter = folder->coders[0].id == kBcj ? 0 : 1;
    const std::size_t decoder = 1 - filter;
    if (folder->coders[filter].id != kBcj || !is_decoder(folder->coders[decoder].id) ||
        !folder->coders[filter].properties.empty() || bonds[0].first != filter || bonds[0].second != decoder) {
        *why = "a chain of coders this reader does not decode";
        return f.fail();
    }
    folder->decoder = decoder;
    folder->filter = static_cast<int>(filter);
    layout->outputs = 2;
    layout->main_output = filter;
    layout->packed = 1;
    return true;
}

// Reads all folders first, then all their sizes, then optional CRCs, which is the order they are
// stored in. The sizes cannot be read without the layouts, since a folder records one for each
// output of its coders.
bool read_unpack_info(Fields& f, Streams* s, bool any_coders, std::string* why) {
    std::uint64_t id, n;
    std::uint8_t external;
    if (!f.number(&id)) return false;
    if (id != kFolder) return f.fail();
    if (!f.count(&n, 3) || !f.byte(&external)) return false;
    if (external) {
        *why = "folders kept outside the header";
        return f.fail();
    }
    // A folder takes at least three bytes of header, as assumed by the count above, so this
    // allocation is bounded by the header's size.
    s->folders.resize(static_cast<std::size_t>(n));
    s->layouts.resize(s->folders.size());
    for (std::size_t i = 0; i < s->folders.size(); ++i) {
        if (!(any_coders ? read_folder_layout(f, &s->folders[i], &s->layouts[i], why)
                         : read_folder(f, &s->folders[i], &s->layouts[i], why)))
            return false;
    }
    if (!f.number(&id) || id != kCodersUnpackSize) return f.fail();
    for (std::size_t k = 0; k < s->folders.size(); ++k) {
        // One size per coder output; the folder's output is the filter's
        // when there is one, and a branch filter keeps the size.
        Folder& folder = s->folders[k];
        const Layout& layout = s->layouts[k];
        std::vector<std::uint64_t> sizes(layout.outputs, 0);
        for (std::uint64_t& size : sizes)
            if (!f.number(&size)) return false;
        folder.unpack_size = sizes[layout.main_output];
        // Index 0 and 1 are valid here: a folder with a filter always has a layout of two outputs.
        // FolderReader counts the decoder's and the filter's output from the same unpack_size,
        // which holds only while the two sizes agree.
        if (!any_coders && folder.filter >= 0 && sizes[0] != sizes[1]) {
            *why = "a filter that changes the size";
            return f.fail();
        }
    }
    for (;;) {
        if (!f.number(&id)) return false;
        if (id == kEnd) return true;
        if (id != kCrc) return f.fail();
        std::vector<bool> defined;
        std::vector<std::uint32_t> crcs;
        if (!read_digests(f, s->folders.size(), &defined, &crcs)) return false;
        for (std::size_t i = 0; i < s->folders.size(); ++i) {
            s->folders[i].crc_defined = defined[i];
            s->folders[i].crc = crcs[i];
        }
    }
}

// Splits the folders' output into file contents. After an optional count per folder come sizes,
// then CRCs; `id` always holds the field reached but not yet handled, so each part reads the next
// id once it has used up its own.
bool read_substreams(Fields& f, Streams* s) {
    std::uint64_t id;
    if (!f.number(&id)) return false;
    if (id == kNumUnpackStream) {
        for (Folder& folder : s->folders)
            if (!f.count(&folder.substreams)) return false;
        if (!f.number(&id)) return false;
    }
    std::uint64_t total = 0;
    for (const Folder& folder : s->folders) total += folder.substreams;
    // Every content but the last of its folder has a recorded size of at least one byte, so a
    // total beyond the bytes left plus one per folder cannot be genuine. Failing here keeps a
    // false count from growing the vectors below.
    if (total > f.remaining() + s->folders.size()) return f.fail();
    const bool sizes_given = id == kSize;
    for (const Folder& folder : s->folders) {
        if (folder.substreams == 0) continue;
        std::uint64_t sum = 0;
        // Starts at 1 because the last content's size is not recorded: it is whatever the folder
        // has left. A folder of 100 bytes with three contents records, say, 30 and 50, and the
        // third gets 20.
        for (std::uint64_t i = 1; i < folder.substreams; ++i) {
            std::uint64_t size;
            if (!sizes_given || !f.number(&size)) return f.fail();
            // `sum` never exceeds unpack_size, so the subtraction cannot wrap, and neither can the
            // one for the last content.
            if (size > folder.unpack_size - sum) return f.fail();
            sum += size;
            s->sizes.push_back(size);
        }
        s->sizes.push_back(folder.unpack_size - sum);
    }
    if (sizes_given && !f.number(&id)) return false;

    // Digests come for the streams whose folder does not give one.
    std::size_t unknown = 0;
    for (const Folder& folder : s->folders)
        if (!(folder.substreams == 1 && folder.crc_defined)) unknown += static_cast<std::size_t>(folder.substreams);
    std::vector<bool> defined(unknown, false);
    std::vector<std::uint32_t> crcs(unknown, 0);
    for (;;) {
        if (id == kEnd) break;
        if (id == kCrc) {
            if (!read_digests(f, unknown, &defined, &crcs)) return false;
        } else {
            // Other fields carry their length, so they can be passed over without being
            // understood.
            std::uint64_t size;
            if (!f.number(&size) || !f.skip(size)) return false;
        }
        if (!f.number(&id)) return false;
    }
    // Merges the two sources of CRCs back into content order. `k` walks the digests read above and
    // moves only for contents counted in `unknown`, so the condition here must stay the same as
    // the one used for counting.
    std::size_t k = 0;
    for (const Folder& folder : s->folders) {
        if (folder.substreams == 1 && folder.crc_defined) {
            s->crc_defined.push_back(true);
            s->crcs.push_back(folder.crc);
            continue;
        }
        for (std::uint64_t i = 0; i < folder.substreams; ++i, ++k) {
            s->crc_defined.push_back(defined[k]);
            s->crcs.push_back(crcs[k]);
        }
    }
    return true;
}

bool read_streams(Fields& f, Streams* s, bool any_coders, std::string* why) {
    bool substreams = false;
    for (;;) {
        std::uint64_t id;
        if (!f.number(&id)) return false;
        if (id == kEnd) break;
        if (id == kPackInfo) {
            if (!read_pack_info(f, s, why)) return false;
        } else if (id == kUnpackInfo) {
            if (!read_unpack_info(f, s, any_coders, why)) return false;
        } else if (id == kSubStreamsInfo) {
            if (!read_substreams(f, s)) return false;
            substreams = true;
        } else {
            return f.fail();
        }
    }
    // Without a substreams section each folder is taken as a single content with the folder's own
    // size and CRC.
    if (!substreams) {  // one stream per folder
        for (const Folder& folder : s->folders) {
            s->sizes.push_back(folder.unpack_size);
            s->crc_defined.push_back(folder.crc_defined);
            s->crcs.push_back(folder.crc);
        }
    }
    std::size_t packed = 0;
    for (const Layout& layout : s->layouts) packed += layout.packed;
    // locate_packed indexes pack_sizes by folder without a check of its own. For folders from
    // read_folder, which take one packed stream each, this comparison is what makes that index
    // valid.
    if (s->pack_sizes.size() != packed) {
        *why = "packed streams that do not match the folders";
        return f.fail();
    }
    return true;
}

// Places each folder's packed stream in the archive.
bool locate_packed(Streams* s, std::size_t archive_size) {
    std::uint64_t offset = kSignatureHeaderSize;
    if (s->pack_pos > archive_size - offset) return false;
    offset += s->pack_pos;
    for (std::size_t i = 0; i < s->folders.size(); ++i) {
        const std::uint64_t size = s->pack_sizes[i];
        if (size > archive_size - offset) return false;
        s->folders[i].packed_offset = offset;
        s->folders[i].packed_size = size;
        offset += size;
    }
    return true;
}

// `which` selects the time to fill, so one function serves creation, access and modification. Just
// the entries marked as defined have a value stored, eight bytes each; the others keep their
// default.
bool read_times(Fields& f, std::vector<Entry>* entries, FileTime Entry::*which, std::string* why) {
    std::vector<bool> defined;
    std::uint8_t external;
    if (!f.defined(entries->size(), &defined) || !f.byte(&external)) return false;
    if (external) {
        *why = "times kept outside the header";
        return f.fail();
    }
    for (std::size_t i = 0; i < entries->size(); ++i) {
        if (!defined[i]) continue;
        FileTime& t = (*entries)[i].*which;
        if (!f.u64(&t.ticks)) return false;
        t.defined = true;
    }
    return true;
}

bool read_files(Fields& f, std::vector<Entry>* entries, std::string* why) {
    std::uint64_t n;
    if (!f.count(&n)) return false;
    entries->assign(static_cast<std::size_t>(n), Entry());
    // `empty_stream` has an element per entry, whereas `empty_file` and `anti` have one per entry
    // without content. They can therefore be sized only once kEmptyStream has been read.
    std::vector<bool> empty_stream(entries->size(), false), empty_file, anti;
    std::size_t empty_streams = 0;
    bool names = false;
    for (;;) {
        std::uint64_t type, size;
        if (!f.number(&type)) return false;
        if (type == kEnd) break;
        const std::uint8_t* at;
        if (!f.count(&size) || !f.span(size, &at)) return false;
        // Each property is read through its own Fields limited to its recorded size, so a wrong
        // one cannot run into the next, and `f` already stands behind it. The failure of `p` does
        // not reach `f` by itself, hence the f.fail() at each exit.
        Fields p(at, static_cast<std::size_t>(size));
        switch (type) {
        case kEmptyStream:
            if (!p.bits(entries->size(), &empty_stream)) return f.fail();
            empty_streams = static_cast<std::size_t>(std::count(empty_stream.begin(), empty_stream.end(), true));
            // Resized here even if no kEmptyFile follows, so that the final loop finds an element
            // for every entry without content. Such entries then count as not being empty files.
            empty_file.assign(empty_streams, false);
            break;
        case kEmptyFile:
            if (!p.bits(empty_streams, &empty_file)) return f.fail();
            break;
        case kAnti:
            if (!p.bits(empty_streams, &anti)) return f.fail();
            if (std::find(anti.begin(), anti.end(), true) != anti.end()) {
                *why = "items that delete files";
                return f.fail();
            }
            break;
        case kName: {
            std::uint8_t external;
            if (!p.byte(&external)) return f.fail();
            if (external) {
                *why = "names kept outside the header";
                return f.fail();
            }
            for (Entry& e : *entries) {
                for (;;) {
                    const std::uint8_t* unit;
                    if (!p.span(2, &unit)) return f.fail();
                    // Names are stored as 16-bit little-endian units, each name ended by a zero
                    // unit; 41 00 00 00 is the name "A".
                    const wchar_t c = static_cast<wchar_t>(unit[0] | unit[1] << 8);
                    if (c == 0) break;
                    e.name.push_back(c);
                }
            }
            names = true;
            break;
        }
        case kCTime:
            if (!read_times(p, entries, &Entry::created, why)) return f.fail();
            break;
        case kATime:
            if (!read_times(p, entries, &Entry::accessed, why)) return f.fail();
            break;
        case kMTime:
            if (!read_times(p, entries, &Entry::modified, why)) return f.fail();
            break;
        case kWinAttributes: {
            std::vector<bool> defined;
            std::uint8_t external;
            if (!p.defined(entries->size(), &defined) || !p.byte(&external)) return f.fail();
            if (external) {
                *why = "attributes kept outside the header";
                return f.fail();
            }
            for (std::size_t i = 0; i < entries->size(); ++i) {
                if (!defined[i]) continue;
                if (!p.u32(&(*entries)[i].attributes)) return f.fail();
                (*entries)[i].attributes_defined = true;
            }
            break;
        }
        case kStartPos:
            *why = "items with start positions";
            return f.fail();
        default:
            break;  // padding and properties that change nothing here
        }
    }
    if (!names && !entries->empty()) {
        *why = "items without names";
        return f.fail();
    }
    // `k` counts just the entries without content. For a file with content, a directory and an
    // empty file, empty_stream is 0, 1, 1 and empty_file is 0, 1: the directory takes element 0
    // and the empty file element 1.
    std::size_t k = 0;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        Entry& e = (*entries)[i];
        e.has_stream = !empty_stream[i];
        if (!e.has_stream) e.empty_file = empty_file[k++];
    }
    return true;
}

// Ties each entry with content to its folder and its place in it.
bool assign_streams(const Streams& s, std::vector<Entry>* entries) {
    std::size_t stream = 0, folder = 0;
    std::uint64_t in_folder = 0;
    for (Entry& e : *entries) {
        if (!e.has_stream) continue;
        // A loop rather than a single step, because folders may hold no content at all. With
        // contents of 2, 0 and 1 per folder, the third entry with content passes over folder 1 and
        // lands in folder 2.
        while (folder < s.folders.size() && in_folder >= s.folders[folder].substreams) {
            ++folder;
            in_folder = 0;
        }
        if (folder >= s.folders.size() || stream >= s.sizes.size()) return false;
        e.folder = static_cast<std::uint32_t>(folder);
        e.size = s.sizes[stream];
        e.crc_defined = s.crc_defined[stream];
        e.crc = s.crcs[stream];
        ++stream;
        ++in_folder;
    }
    // Contents left over without an entry are as wrong as entries without a content, so both make
    // the header count as damaged.
    return stream == s.sizes.size();
}

void* alloc(ISzAllocPtr, std::size_t size) { return std::malloc(size); }
void release(ISzAllocPtr, void* address) { std::free(address); }
const ISzAlloc kAlloc = {alloc, release};

}  // namespace

// CrcUpdate works on the inverted value. Inverting on the way in and out lets callers start from 0
// and feed each result into the next call: two pieces in sequence give the CRC of both joined.
std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
    std::call_once(crc_table_once, [] { CrcGenerateTable(); });
    return CrcUpdate(crc ^ 0xFFFFFFFFu, data, size) ^ 0xFFFFFFFFu;
}

// All that one pass over a folder needs. `in` points into the archive and is not owned. With a
// filter, raw_remaining runs ahead of `remaining`, because decoded bytes wait in `staging` before
// they are handed out.
struct FolderReader::State {
    const std::uint8_t* in = nullptr;
    std::size_t in_size = 0, in_pos = 0;
    std::uint64_t id = 0;
    std::uint64_t raw_remaining = 0;  // the decoder's output still to come
    std::uint64_t remaining = 0;      // the folder's output still to come
    CLzmaDec lzma;
    CLzma2Dec lzma2;
    bool lzma_ready = false, lzma2_ready = false;
    std::unique_ptr<std::uint8_t[]> dictionary;
    // The branch filter: decoded bytes, of which [0, ready) are converted and
    // [ready, length) wait for the bytes that follow them.
    bool filtered = false;
    std::vector<std::uint8_t> staging;
    // Kept as taken <= ready <= length <= staging.size(): bytes before `taken` have been handed
    // out, and those up to `ready` may be.
    std::size_t taken = 0, ready = 0, length = 0;
    std::uint32_t filter_position = 0, filter_state = 0;

    State() {
        LzmaDec_CONSTRUCT(&lzma);
        Lzma2Dec_CONSTRUCT(&lzma2);
    }
    ~State() {
        // The dictionary is ours: the decoders free only their tables.
        if (lzma_ready) LzmaDec_FreeProbs(&lzma, &kAlloc);
        if (lzma2_ready) Lzma2Dec_FreeProbs(&lzma2, &kAlloc);
    }

    // The LZMA2 decoder contains an LZMA decoder that owns the dictionary position, so both
    // formats can share the code that works on `dic`, `dicPos` and `dicBufSize`.
    CLzmaDec& decoder() { return id == kLzma2 ? lzma2.decoder : lzma; }

    // Puts up to `size` decoded bytes, before any filtering, into `out`. On success *got is
    // smaller than `size` only when the recorded output has come to its end; running out of input
    // earlier is an error.
    bool decode(std::uint8_t* out, std::size_t size, std::size_t* got, std::string* error) {
        *got = 0;
        if (id == kCopy) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, raw_remaining));
            if (n > in_size - in_pos) {
                *error = "the packed data ends early";
                return false;
            }
            std::memcpy(out, in + in_pos, n);
            in_pos += n;
            raw_remaining -= n;
            *got = n;
            return true;
        }
        CLzmaDec& d = decoder();
        while (*got < size && raw_remaining > 0) {
            // The dictionary is used as a ring. The decoder writes up to its end and continues at
            // the start, where the oldest bytes are no longer needed for matches.
            if (d.dicPos == d.dicBufSize) d.dicPos = 0;
            const std::size_t start = d.dicPos;
            // The least of three limits: room in `out`, room before the dictionary's end, and
            // output still due. With 300 bytes wanted, a dictionary of 1000 and a position of 900,
            // the first pass yields up to 100 and the next ones start again at 0.
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(std::min(size - *got, d.dicBufSize - start), raw_remaining));
            // in_len goes in as the bytes available and comes back as the bytes consumed.
            SizeT in_len = in_size - in_pos;
            ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
            const SRes res = id == kLzma2
                                 ? Lzma2Dec_DecodeToDic(&lzma2, start + want, in + in_pos, &in_len, LZMA_FINISH_ANY, &status)
                                 : LzmaDec_DecodeToDic(&lzma, start + want, in + in_pos, &in_len, LZMA_FINISH_ANY, &status);
            in_pos += in_len;
            const std::size_t produced = d.dicPos - start;
            std::memcpy(out + *got, d.dic + start, produced);
            *got += produced;
            raw_remaining -= produced;
            if (res != SZ_OK) {
                *error = "the compressed data is damaged";
                return false;
            }
            if (raw_remaining > 0 && status == LZMA_STATUS_FINISHED_WITH_MARK) {
                *error = "the compressed data ends before its recorded size";
                return false;
            }
            // Without this exit the loop would repeat the same call forever once the input is
            // exhausted.
            if (produced == 0 && in_len == 0) {  // no progress: the input is used up
                *error = "the packed data ends early";
                return false;
            }
        }
        return true;
    }
};

FolderReader::FolderReader() = default;
FolderReader::~FolderReader() = default;

bool FolderReader::start(const Archive& archive, std::uint32_t index, std::string* error) {
    return start(archive.folders().at(index), archive.data(), error);
}

// Replaces any earlier state, so one reader can be started on folder after folder. The order
// inside is fixed: check the properties, allocate the probability tables, attach the dictionary,
// then initialise the decoder. A false return means that read must not be used.
bool FolderReader::start(const Folder& folder, const std::uint8_t* archive_data, std::string* error) {
    state_.reset(new State);
    State& s = *state_;
    s.in = archive_data + folder.packed_offset;
    s.in_size = static_cast<std::size_t>(folder.packed_size);
    const Coder& coder = folder.coders[folder.decoder];
    s.id = coder.id;
    s.raw_remaining = s.remaining = folder.unpack_size;
    s.filtered = folder.filter >= 0;
    // Must stay larger than the few bytes the filter can leave unconverted, or there would be no
    // room to decode the bytes that follow them.
    if (s.filtered) s.staging.resize(64 * 1024);
    if (s.id == kCopy) return true;

    std::uint64_t dictionary = 0;
    if (s.id == kLzma2) {
        if (coder.properties.size() != 1 || coder.properties[0] > 40) {
            *error = "the LZMA2 properties are damaged";
            return false;
        }
        const unsigned p = coder.properties[0];
        // One property byte codes sizes of the form 2 or 3 times a power of two. For 24 it is 2 <<
        // 23, or 16 MiB; for 25 it is 3 << 23, or 24 MiB. The value 40 is the exception, being one
        // byte short of 4 GiB.
        dictionary = p == 40 ? 0xFFFFFFFFull : std::uint64_t(2 | (p & 1)) << (p / 2 + 11);
        if (Lzma2Dec_AllocateProbs(&s.lzma2, coder.properties[0], &kAlloc) != SZ_OK) {
            *error = "the LZMA2 properties are damaged";
            return false;
        }
        s.lzma2_ready = true;
    } else {
        if (coder.properties.size() != LZMA_PROPS_SIZE ||
            LzmaDec_AllocateProbs(&s.lzma, coder.properties.data(), LZMA_PROPS_SIZE, &kAlloc) != SZ_OK) {
            *error = "the LZMA properties are damaged";
            return false;
        }
        s.lzma_ready = true;
        // Bytes 1 to 4 of the LZMA properties hold the dictionary size. The SDK's decoder raises
        // smaller values to 4 KiB, and the buffer has to follow it.
        dictionary = std::max<std::uint64_t>(le32(coder.properties.data() + 1), 1u << 12);
    }
    // A dictionary larger than the output is never filled: the output's size
    // is enough, and nothing wraps around.
    const std::uint64_t size = std::max<std::uint64_t>(1, std::min(dictionary, folder.unpack_size));
    if (size > 0x7FFFFFFFull) {
        *error = "the dictionary (" + std::to_string(size >> 20) + " MiB) is too large";
        return false;
    }
    // The nothrow form turns a failed allocation into an error text; a plain new would throw out
    // of start.
    s.dictionary.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(size)]);
    if (!s.dictionary) {
        *error = "no memory for the dictionary (" + std::to_string(size >> 20) + " MiB)";
        return false;
    }
    CLzmaDec& d = s.decoder();
    d.dic = s.dictionary.get();
    d.dicBufSize = static_cast<std::size_t>(size);
    if (s.id == kLzma2)
        Lzma2Dec_Init(&s.lzma2);
    else
        LzmaDec_Init(&s.lzma);
    return true;
}

std::uint64_t FolderReader::remaining() const { return state_ ? state_->remaining : 0; }

// Needs a successful start first. A request is cut down to what the folder still has, so at the
// end it succeeds with *got at 0. Otherwise it fills the whole request or fails.
bool FolderReader::read(void* out, std::size_t size, std::size_t* got, std::string* error) {
    State& s = *state_;
    std::uint8_t* to = static_cast<std::uint8_t*>(out);
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, s.remaining));
    *got = 0;
    if (!s.filtered) {
        if (!s.decode(to, size, got, error)) return false;
        s.remaining -= *got;
        if (*got < size) {
            *error = "the compressed data ends before its recorded size";
            return false;
        }
        return true;
    }
    // Alternates between handing out converted bytes and refilling `staging`. The x86 filter
    // rewrites the four-byte targets of calls and jumps, and one may be cut off at the end of a
    // block. If the filter stops at 65,532 of 65,536 bytes, the last 4 move to the front and are
    // tried again with the bytes decoded after them.
    while (*got < size) {
        if (s.taken < s.ready) {
            const std::size_t n = std::min(size - *got, s.ready - s.taken);
            std::memcpy(to + *got, s.staging.data() + s.taken, n);
            s.taken += n;
            *got += n;
            continue;
        }
        // Everything converted is taken: keep the unconverted tail, decode more.
        const std::size_t tail = s.length - s.ready;
        // memmove, since the tail and its new place may overlap.
        std::memmove(s.staging.data(), s.staging.data() + s.ready, tail);
        s.taken = s.ready = 0;
        s.length = tail;
        std::size_t decoded = 0;
        if (!s.decode(s.staging.data() + s.length, s.staging.size() - s.length, &decoded, error)) return false;
        s.length += decoded;
        std::uint8_t* end = z7_BranchConvSt_X86_Dec(s.staging.data(), s.length, s.filter_position, &s.filter_state);
        s.ready = static_cast<std::size_t>(end - s.staging.data());
        // At the end the last few bytes stay as they are.
        if (s.raw_remaining == 0) s.ready = s.length;
        // The filter's arithmetic depends on the position in the folder. It moves on by the
        // converted bytes alone, as the tail will be presented again at the same position.
        s.filter_position += static_cast<std::uint32_t>(s.ready);
        // Nothing converted and nothing new decoded means that another round would change nothing,
        // so the loop has to end here.
        if (s.ready == 0 && decoded == 0) {
            *error = "the compressed data ends before its recorded size";
            return false;
        }
    }
    s.remaining -= *got;
    return true;
}

const char* const kHeaderOutside = "the header lies outside the archive";

// Decodes a folder in a single call with the output buffer itself as the dictionary: earlier
// output is where matches are looked up, so there is no second buffer, no copying and no wrapping.
// The price is memory for the whole folder, limited to just under 2 GiB. The result is checked for
// size; comparing CRCs is not part of it.
bool decode_folder(const Archive& archive, std::uint32_t index, std::vector<std::uint8_t>* out, std::string* error) {
    const Folder& folder = archive.folders().at(index);
    if (folder.unpack_size > 0x7FFFFFFFull) {
        *error = "the folder (" + std::to_string(folder.unpack_size >> 20) + " MiB) is too large to decode at once";
        return false;
    }
    const std::size_t size = static_cast<std::size_t>(folder.unpack_size);
    try {
        out->assign(size, 0);
    } catch (const std::bad_alloc&) {
        *error = "no memory for the folder (" + std::to_string(size >> 20) + " MiB)";
        return false;
    }
    const std::uint8_t* in = archive.data() + folder.packed_offset;
    SizeT in_len = static_cast<SizeT>(folder.packed_size);
    const Coder& coder = folder.coders[folder.decoder];
    ELzmaStatus status = LZMA_STATUS_NOT_SPECIFIED;
    SRes res = SZ_OK;
    std::size_t produced = 0;
    if (coder.id == kCopy) {
        if (in_len < size) {
            *error = "the packed data ends early";
            return false;
        }
        if (size > 0) std::memcpy(out->data(), in, size);
        produced = size;
    } else if (coder.id == kLzma2) {
        if (coder.properties.size() != 1 || coder.properties[0] > 40) {
            *error = "the LZMA2 properties are damaged";
            return false;
        }
        CLzma2Dec d;
        Lzma2Dec_CONSTRUCT(&d);
        if (Lzma2Dec_AllocateProbs(&d, coder.properties[0], &kAlloc) != SZ_OK) {
            *error = "the LZMA2 properties are damaged";
            return false;
        }
        d.decoder.dic = out->data();
        d.decoder.dicBufSize = size;
        Lzma2Dec_Init(&d);
        // Skipped for an empty folder, whose vector may have no buffer. dicPos is then still 0
        // from the initialisation, which equals the size, so the checks below pass.
        if (size > 0) res = Lzma2Dec_DecodeToDic(&d, size, in, &in_len, LZMA_FINISH_ANY, &status);
        produced = d.decoder.dicPos;
        // Frees the tables before the result is examined, so the error returns below have nothing
        // to release. The dictionary is the caller's vector and is not touched.
        Lzma2Dec_FreeProbs(&d, &kAlloc);
    } else {
        CLzmaDec d;
        LzmaDec_CONSTRUCT(&d);
        if (coder.properties.size() != LZMA_PROPS_SIZE ||
            LzmaDec_AllocateProbs(&d, coder.properties.data(), LZMA_PROPS_SIZE, &kAlloc) != SZ_OK) {
            *error = "the LZMA properties are damaged";
            return false;
        }
        d.dic = out->data();
        d.dicBufSize = size;
        LzmaDec_Init(&d);
        if (size > 0) res = LzmaDec_DecodeToDic(&d, size, in, &in_len, LZMA_FINISH_ANY, &status);
        produced = d.dicPos;
        LzmaDec_FreeProbs(&d, &kAlloc);
    }
    if (res != SZ_OK) {
        *error = "the compressed data is damaged";
        return false;
    }
    if (produced < size) {
        *error = status == LZMA_STATUS_FINISHED_WITH_MARK ? "the compressed data ends before its recorded size"
                                                          : "the packed data ends early";
        return false;
    }
    if (folder.filter >= 0 && size > 0) {
        // As when streamed: the last few bytes, which the filter cannot judge, stay as they are.
        std::uint32_t state = 0;
        // The returned end of the converted part is not needed, because the whole folder is
        // present and the tail is left as it is. The start position 0 matches the one a
        // FolderReader begins with.
        z7_BranchConvSt_X86_Dec(out->data(), size, 0, &state);
    }
    return true;
}

namespace {

// The headers of the archive in [data, data + size): its folders and
// entries. With `items_only` the folders may use any coders (nothing is
// placed for decoding; only the entries count).
bool parse_archive(const std::uint8_t* data, std::size_t size, bool items_only, std::vector<Folder>* folders,
                   std::vector<Entry>* entries, std::string* why) {
    if (!data || size < kSignatureHeaderSize || std::memcmp(data, kSignature, sizeof kSignature) != 0) {
        *why = "not a 7z archive";
        return false;
    }
    if (data[6] != 0) {
        *why = "a format version this reader does not know";
        return false;
    }
    // The CRC at offset 8 covers the 20 bytes from offset 12: the header's offset, its size and
    // its own CRC. Those three can be relied on only after this test.
    if (crc32_update(0, data + 12, 20) != le32(data + 8)) {
        *why = "the start header is damaged";
        return false;
    }
    const std::uint64_t next_offset = le64(data + 12), next_size = le64(data + 20);
    const std::uint64_t room = size - kSignatureHeaderSize;
    // The second comparison runs only if the offset fits, so its subtraction cannot wrap. In an
    // archive of 1000 bytes there are 968 after the start header: at offset 900 a header of 68
    // bytes fits and one of 69 does not.
    if (next_size == 0 || next_offset > room || next_size > room - next_offset) {
        *why = kHeaderOutside;
        return false;
    }
    const std::uint8_t* header = data + kSignatureHeaderSize + next_offset;
    std::size_t header_size = static_cast<std::size_t>(next_size);
    if (crc32_update(0, header, header_size) != le32(data + 28)) {
        *why = "the header is damaged";
        return false;
    }

    // Owns the header once it has been unpacked. `header` points into it, so it is declared
    // outside the loop and has to live until parsing is done.
    std::vector<std::uint8_t> unpacked;
    // A packed header may unpack to another packed header. Levels 0 to 3 are unpacked, and one
    // more at level 4 is refused, so the loop always ends.
    for (int level = 0;; ++level) {
        Fields f(header, header_size);
        std::uint8_t id;
        if (!f.byte(&id)) return false;
        if (id == kHeader) break;
        if (id != kEncodedHeader || level == 4) {
            *why = "the header is damaged";
            return false;
        }
        // A packed header: one folder, unpacked into memory.
        Streams s;
        std::string reason;
        // Passes false for any_coders even with items_only: the header's own folder has to be
        // decoded here, whatever the content's folders use.
        if (!read_streams(f, &s, false, &reason) || !locate_packed(&s, size) || s.folders.size() != 1) {
            *why = reason.empty() ? "the packed header is damaged" : "a packed header with " + reason;
            return false;
        }
        const Folder& folder = s.folders[0];
        // Checked before the vector below is allocated, as the size comes straight from the
        // archive.
        if (folder.unpack_size == 0 || folder.unpack_size > kMaxHeaderBytes) {
            *why = "a packed header of " + std::to_string(folder.unpack_size) + " bytes";
            return false;
        }
        std::vector<std::uint8_t> next(static_cast<std::size_t>(folder.unpack_size));
        FolderReader reader;
        std::size_t got = 0;
        std::string error;
        if (!reader.start(folder, data, &error) || !reader.read(next.data(), next.size(), &got, &error) ||
            got != next.size()) {
            *why = "the packed header cannot be unpacked: " + error;
            return false;
        }
        if (folder.crc_defined && crc32_update(0, next.data(), next.size()) != folder.crc) {
            *why = "the packed header is damaged";
            return false;
        }
        // `next` takes over the previous buffer and frees it at the end of the pass. The Fields of
        // this pass still points there, which is why a new one is made at the top of the loop.
        unpacked.swap(next);
        header = unpacked.data();
        header_size = unpacked.size();
    }

    // Starts behind the kHeader byte that ended the loop; as that byte was read, header_size is at
    // least 1. Each section below is optional and leaves the id that follows it in `id`, so the
    // sections are accepted only in this order, and the last id must be kEnd.
    Fields f(header + 1, header_size - 1);
    Streams s;
    std::string reason;
    std::uint64_t id;
    bool ok = f.number(&id);
    if (ok && id == kArchiveProperties) {
        for (;;) {
            std::uint64_t type, n;
            if (!(ok = f.number(&type)) || type == kEnd) break;
            if (!(ok = f.number(&n) && f.skip(n))) break;
        }
        ok = ok && f.number(&id);
    }
    if (ok && id == kAdditionalStreamsInfo) {
        *why = "additional streams";
        return false;
    }
    if (ok && id == kMainStreamsInfo) ok = read_streams(f, &s, items_only, &reason) && f.number(&id);
    if (ok && id == kFilesInfo) ok = read_files(f, entries, &reason) && f.number(&id);
    ok = ok && id == kEnd;
    // Placing the packed streams is left out with items_only, because a folder may then take
    // several of them and one size per folder would not match. Ties between entries and contents
    // are checked in both modes.
    if (!ok || (!items_only && !locate_packed(&s, size)) || !assign_streams(s, entries)) {
        *why = reason.empty() ? "the header is damaged" : reason;
        // Drops entries that were read before the failure, so a caller never sees half a list.
        // `folders` is assigned only on success.
        entries->clear();
        return false;
    }
    *folders = std::move(s.folders);
    return true;
}

}  // namespace

// Keeps the pointer and discards what an earlier open had found, so after a failure both lists are
// empty.
bool Archive::open(const void* data, std::size_t size, std::string* why) {
    data_ = static_cast<const std::uint8_t*>(data);
    size_ = size;
    folders_.clear();
    entries_.clear();
    return parse_archive(data_, size_, false, &folders_, &entries_, why);
}

// Lists an archive whose folders use coders that open refuses. The folders are thrown away, so the
// folder index in an entry can be used for grouping but not for decoding.
bool read_items(const void* data, std::size_t size, std::vector<Entry>* entries, std::string* why) {
    std::vector<Folder> folders;
    entries->clear();
    return parse_archive(static_cast<const std::uint8_t*>(data), size, true, &folders, entries, why);
}


}  // namespace sevenzip
}  // namespace zep
