/*
 * Packs script text into a small header followed by an LZMA stream, and turns it back into text.
 * Both directions set up a liblzma stream and let code_all() run it to its end under an output
 * limit. The header's size field ties them together: pack_script() records the text's length, and
 * unpack_script() accepts only a stream that yields exactly that many bytes.
 */
#include "pack/product/packed_script.h"

#include <lzma.h>

#include <algorithm>

#include <memory>

namespace zep::pack {

namespace {

constexpr std::uint8_t kMagic[4] = {0, 'Z', 'L', 'Z'};
constexpr std::size_t kHeader = 8;               // the magic and the size
constexpr std::uint32_t kMaxText = 100u << 20;   // what the stub reads of a script

// Frees what liblzma allocated inside the stream; the lzma_stream itself is a local variable and
// is not deleted.
struct StreamEnd {
  void operator()(lzma_stream* s) const { lzma_end(s); }
};

bool code_all(lzma_stream* s, const std::uint8_t* in, std::size_t size, std::vector<std::uint8_t>* out,
              std::size_t limit) {
  s->next_in = in;
  s->avail_in = size;
  std::uint8_t buffer[1 << 15];
  for (;;) {
    s->next_out = buffer;
    s->avail_out = sizeof buffer;
    // The whole input is handed over at once, so LZMA_FINISH applies from the first call; the loop
    // only makes room for more output.
    const lzma_ret r = lzma_code(s, LZMA_FINISH);
    out->insert(out->end(), buffer, buffer + (sizeof buffer - s->avail_out));
    // Checked after each buffer, so `out` passes the limit by at most 32 KiB before the run stops.
    // This bounds the memory a stream can take when it expands beyond its recorded size.
    if (out->size() > limit) return false;
    if (r == LZMA_STREAM_END) return true;
    if (r != LZMA_OK) return false;
    if (s->avail_in == 0 && s->avail_out != 0) return false;  // no progress: the input ends early
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> pack_script(const std::vector<std::uint8_t>& text) {
  if (text.size() > kMaxText) return std::nullopt;
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, 9 | LZMA_PRESET_EXTREME)) return std::nullopt;
  options.pb = 0;  // text: no 4-byte structure
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&stream, &options) != LZMA_OK) return std::nullopt;
  std::unique_ptr<lzma_stream, StreamEnd> guard(&stream);
  std::vector<std::uint8_t> out(kMagic, kMagic + 4);
  // The check against kMaxText above keeps this cast from losing bits. A length of 300 is stored
  // as 2C 01 00 00.
  const auto size = static_cast<std::uint32_t>(text.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(size >> (8 * i)));
  if (!code_all(&stream, text.data(), text.size(), &out, text.size() + kHeader)) return std::nullopt;
  // The header counts too: a text of 1000 bytes must come to at most 999 in all. An empty text is
  // therefore never packed.
  if (out.size() >= text.size()) return std::nullopt;
  return out;
}

bool is_packed_script(const std::vector<std::uint8_t>& data) {
  return data.size() >= kHeader && std::equal(kMagic, kMagic + 4, data.begin());
}

std::optional<std::vector<std::uint8_t>> unpack_script(const std::vector<std::uint8_t>& data) {
  if (!is_packed_script(data)) return std::nullopt;
  std::uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= std::uint32_t{data[4 + i]} << (8 * i);
  if (size > kMaxText) return std::nullopt;
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK) return std::nullopt;
  std::unique_ptr<lzma_stream, StreamEnd> guard(&stream);
  std::vector<std::uint8_t> out;
  // A longer result fails on the limit inside code_all(), a shorter one on the size comparison.
  if (!code_all(&stream, data.data() + kHeader, data.size() - kHeader, &out, size) || out.size() != size) {
    return std::nullopt;
  }
  return out;
}

std::string script_text(const std::vector<std::uint8_t>& data) {
  if (is_packed_script(data)) {
    const std::optional<std::vector<std::uint8_t>> text = unpack_script(data);
    // A packed script that does not decode gives an empty string, which callers cannot tell from
    // an empty script.
    return text ? std::string(text->begin(), text->end()) : std::string();
  }
  return std::string(data.begin(), data.end());
}

}  // namespace zep::pack
