#include "pack/pe/version_info.h"

#include <algorithm>
#include <cctype>

#include "pack/pe/byte_order.h"
#include "pack/platform/text.h"

namespace zep::pack {

namespace {

// --- product.json -----------------------------------------------------------

class JsonReader {
 public:
  JsonReader(const std::string& text, const std::string& label) : text_(text), label_(label) {}

  Result<ProductInfo> read() {
    ProductInfo info;
    skip_blanks();
    if (text_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;  // a byte order mark
    skip_blanks();
    if (!consume('{')) return syntax("expected an object ({ ... })");
    skip_blanks();
    bool first = true;
    while (!consume('}')) {
      if (!first && !consume(',')) return syntax("expected , or }");
      skip_blanks();
      if (at_end()) return syntax("the object is not closed");
      Result<std::string> key = string_value();
      if (!key) return key.error();
      skip_blanks();
      if (!consume(':')) return syntax("expected : after \"" + *key + "\"");
      skip_blanks();
      const std::size_t value_start = pos_;
      std::optional<std::string> text;
      std::optional<bool> flag;
      if (peek() == '"') {
        Result<std::string> s = string_value();
        if (!s) return s.error();
        text = std::move(*s);
      } else if (text_.compare(pos_, 4, "true") == 0 || text_.compare(pos_, 5, "false") == 0) {
        flag = text_[pos_] == 't';
        pos_ += *flag ? 4 : 5;
      } else if (Status s = skip_value(0); !s) {
        return s.error();
      }
      if (Status s = store(info, *key, text, flag, value_start); !s) return s.error();
      skip_blanks();
      first = false;
    }
    skip_blanks();
    if (!at_end()) return syntax("text after the object");
    if (!info.publisher && info.company) info.publisher = info.company;
    for (const auto& [key, slot] : {std::pair<const char*, const std::optional<std::string>*>{"id", &info.id},
                                    {"name", &info.name}, {"version", &info.version_text},
                                    {"publisher", &info.publisher}}) {
      if (!slot->has_value() || (*slot)->empty())
        return bad_input(label_ + ": \"" + key + "\" is required: " + required_reason(key));
    }
    return info;
  }

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char peek() const { return at_end() ? '\0' : text_[pos_]; }
  bool consume(char c) {
    if (peek() != c) return false;
    ++pos_;
    return true;
  }
  void skip_blanks() {
    while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
  }
  int line_at(std::size_t pos) const {
    return 1 + static_cast<int>(std::count(text_.begin(), text_.begin() + std::min(pos, text_.size()), '\n'));
  }
  Error syntax(const std::string& what) const {
    return bad_input(label_ + ":" + std::to_string(line_at(pos_)) + ": not valid JSON: " + what);
  }
  Error field(const std::string& key, const std::string& what, std::size_t pos) const {
    return bad_input(label_ + ":" + std::to_string(line_at(pos)) + ": \"" + key + "\" " + what);
  }

  Result<std::string> string_value() {
    if (!consume('"')) return syntax("expected a string");
    std::string out;
    for (;;) {
      if (at_end()) return syntax("a string is not closed");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return syntax("a control character in a string");
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_end()) return syntax("a string is not closed");
      const char e = text_[pos_++];
      switch (e) {
        case '"': out += '"'; break;
        case '\\': out += '\\'; break;
        case '/': out += '/'; break;
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
          Result<std::uint32_t> unit = hex4();
          if (!unit) return unit.error();
          std::uint32_t code = *unit;
          if (code >= 0xD800 && code < 0xDC00) {
            if (!(consume('\\') && consume('u'))) return syntax("an unpaired surrogate in a \\u escape");
            Result<std::uint32_t> low = hex4();
            if (!low) return low.error();
            if (*low < 0xDC00 || *low >= 0xE000) return syntax("an unpaired surrogate in a \\u escape");
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
          } else if (code >= 0xDC00 && code < 0xE000) {
            return syntax("an unpaired surrogate in a \\u escape");
          }
          append_utf8(out, code);
          break;
        }
        default:
          return syntax(std::string("unknown escape \\") + e);
      }
    }
  }

  Result<std::uint32_t> hex4() {
    if (pos_ + 4 > text_.size()) return syntax("a \\u escape needs four hex digits");
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      v <<= 4;
      if (c >= '0' && c <= '9') v |= c - '0';
      else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
      else return syntax("a \\u escape needs four hex digits");
    }
    return v;
  }

  static void append_utf8(std::string& out, std::uint32_t c) {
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

  // Any JSON value other than a string at the cursor, skipped (it is
  // refused afterwards, but the syntax is checked first).
  Status skip_value(int depth) {
    if (depth > 64) return syntax("nested too deeply");
    skip_blanks();
    const char c = peek();
    if (c == '"') {
      Result<std::string> s = string_value();
      if (!s) return s.error();
      return ok_status();
    }
    if (c == '{' || c == '[') {
      const char close = c == '{' ? '}' : ']';
      ++pos_;
      skip_blanks();
      bool first = true;
      while (!consume(close)) {
        if (at_end()) return syntax("an object or array is not closed");
        if (!first && !consume(',')) return syntax(std::string("expected , or ") + close);
        skip_blanks();
        if (c == '{') {
          Result<std::string> key = string_value();
          if (!key) return key.error();
          skip_blanks();
          if (!consume(':')) return syntax("expected :");
        }
        if (Status s = skip_value(depth + 1); !s) return s;
        skip_blanks();
        first = false;
      }
      return ok_status();
    }
    for (const char* word : {"true", "false", "null"}) {
      const std::size_t n = std::char_traits<char>::length(word);
      if (text_.compare(pos_, n, word) == 0) {
        pos_ += n;
        return ok_status();
      }
    }
    const std::size_t start = pos_;
    consume('-');
    while (!at_end() && (std::isdigit(static_cast<unsigned char>(peek())) || peek() == '.' || peek() == 'e' ||
                         peek() == 'E' || peek() == '+' || peek() == '-')) {
      ++pos_;
    }
    if (pos_ == start || !std::isdigit(static_cast<unsigned char>(text_[pos_ - 1]))) return syntax("expected a value");
    return ok_status();
  }

  static std::string required_reason(const std::string& key) {
    if (key == "id") return "the product's identity across its versions (its Apps & Features key name), such as \"AcmeNotes\"";
    if (key == "version") return "the version of this build, numbers joined by dots (\"1.0.0\")";
    if (key == "publisher") return "who makes the product (Apps & Features shows it)";
    return "the product's name as users see it";
  }

  // A key name under ...\\Uninstall, a mutex name part and a file name part:
  // letters, digits and . _ - { } only.
  static bool plain_id(const std::string& text) {
    if (text.empty() || text.size() > 100) return false;
    for (const char c : text) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '-' || c == '{' || c == '}'))
        return false;
    }
    return true;
  }

  static bool language_tag(const std::string& text) {
    if (text.empty() || text.size() > 35) return false;
    for (const char c : text) {
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_')) return false;
    }
    return true;
  }

  Status store(ProductInfo& info, const std::string& key, const std::optional<std::string>& text,
               const std::optional<bool>& flag, std::size_t at) {
    if (key == "allow_downgrade") {
      if (!flag) return field(key, "must be true or false", at);
      if (info.allow_downgrade) return field(key, "is given twice", at);
      info.allow_downgrade = *flag;
      return ok_status();
    }
    std::optional<std::string>* slot = nullptr;
    if (key == "id") slot = &info.id;
    else if (key == "name") slot = &info.name;
    else if (key == "publisher") slot = &info.publisher;
    else if (key == "company") slot = &info.company;
    else if (key == "copyright") slot = &info.copyright;
    else if (key == "description") slot = &info.description;
    else if (key == "version") slot = &info.version_text;
    else if (key == "elevation") slot = &info.elevation;
    else if (key == "architecture") slot = &info.architecture;
    else if (key == "switches") slot = &info.switches;
    else if (key == "language") slot = &info.language;
    else if (key == "winget_id") slot = &info.winget_id;
    else
      return field(key, "is not a known member (id, name, publisher, version, company, copyright, description, "
                        "elevation, architecture, switches, language, winget_id, allow_downgrade)", at);
    if (!text) return field(key, "must be a string", at);
    if (slot->has_value()) return field(key, "is given twice", at);
    if (key == "version") {
      if (Status s = parse_version(*text, info.version); !s) return field(key, s.error().message, at);
    } else if (key == "id" && !plain_id(*text)) {
      return field(key, "must be a plain name of letters, digits and . _ - { } (at most 100), not \"" + *text + "\"", at);
    } else if (key == "elevation" && *text != "admin" && *text != "user") {
      return field(key, "must be \"admin\" (the default: an administrator prompt) or \"user\" (no prompt; the "
                        "user's own folders and HKEY_CURRENT_USER), not \"" + *text + "\"", at);
    } else if (key == "architecture" && *text != "x86" && *text != "x64") {
      return field(key, "must be \"x86\" (the default: a 32-bit product) or \"x64\" (a 64-bit product: the native "
                        "program files folder and the 64-bit registry view), not \"" + *text + "\"", at);
    } else if (key == "switches" && *text != "standard") {
      return field(key, "must be \"standard\" (the library reads /S, /SILENT, /D=, /DIR=, /LOG= ...), not \"" +
                            *text + "\"", at);
    } else if (key == "language" && !language_tag(*text)) {
      return field(key, "must be a language tag such as \"de\" or \"pt-BR\", not \"" + *text + "\"", at);
    } else if (text->find('\0') != std::string::npos) {
      return field(key, "holds a NUL character", at);
    }
    *slot = *text;
    return ok_status();
  }

  static Status parse_version(const std::string& text, std::array<std::uint16_t, 4>& out) {
    const std::string expected = "must be one to four numbers from 0 to 65535 joined by dots (\"2.1.0\"), not \"" + text + "\"";
    out = {};
    std::size_t part = 0, pos = 0;
    for (;;) {
      std::size_t digits = 0;
      std::uint32_t value = 0;
      while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        value = value * 10 + static_cast<std::uint32_t>(text[pos] - '0');
        if (value > 65535) return bad_input(expected);
        ++pos;
        ++digits;
      }
      if (digits == 0 || part >= 4) return bad_input(expected);
      out[part++] = static_cast<std::uint16_t>(value);
      if (pos == text.size()) return ok_status();
      if (text[pos] != '.') return bad_input(expected);
      ++pos;
    }
  }

  const std::string& text_;
  const std::string& label_;
  std::size_t pos_ = 0;
};

// --- VS_VERSIONINFO ---------------------------------------------------------

constexpr std::uint32_t kFixedSignature = 0xFEEF04BD;
constexpr std::size_t kFixedSize = 52;
constexpr int kMaxDepth = 8;

Result<VersionNode> parse_node(const ByteView& view, std::size_t at, std::size_t limit, int depth,
                               const std::string& label, std::size_t& end) {
  const auto fail = [&](const std::string& why) {
    return bad_input(label + ": damaged version resource at offset " + std::to_string(at) + ": " + why);
  };
  if (depth > kMaxDepth) return fail("nested too deeply");
  std::uint16_t length = 0, value_length = 0;
  VersionNode node;
  if (!view.u16(at, length) || !view.u16(at + 2, value_length) || !view.u16(at + 4, node.type)) return fail("truncated");
  if (length < 6 || at + length > limit) return fail("its length runs past its parent");
  end = at + length;
  std::size_t pos = at + 6;
  for (;;) {
    std::uint16_t c = 0;
    if (pos + 2 > end || !view.u16(pos, c)) return fail("the key is not terminated");
    pos += 2;
    if (c == 0) break;
    node.key += static_cast<char16_t>(c);
  }
  pos = align_up(pos, 4);
  const std::size_t value_bytes = node.type == 1 ? std::size_t{value_length} * 2 : value_length;
  if (value_bytes > 0) {
    if (pos + value_bytes > end) return fail("the value runs past the node");
    node.value.assign(view.data() + pos, view.data() + pos + value_bytes);
    pos += value_bytes;
  }
  pos = align_up(pos, 4);
  while (pos < end) {
    std::size_t child_end = 0;
    Result<VersionNode> child = parse_node(view, pos, end, depth + 1, label, child_end);
    if (!child) return child.error();
    node.children.push_back(std::move(*child));
    pos = align_up(child_end, 4);
  }
  return node;
}

void write_node(const VersionNode& node, std::vector<std::uint8_t>& out) {
  const std::size_t start = out.size();
  out.resize(start + 6);
  for (char16_t c : node.key) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  out.resize(align_up(out.size(), 4));
  out.insert(out.end(), node.value.begin(), node.value.end());
  for (const auto& child : node.children) {
    out.resize(align_up(out.size(), 4));
    write_node(child, out);
  }
  const std::size_t value_length = node.type == 1 ? node.value.size() / 2 : node.value.size();
  put_u16(out, start, static_cast<std::uint16_t>(out.size() - start));
  put_u16(out, start + 2, static_cast<std::uint16_t>(value_length));
  put_u16(out, start + 4, node.type);
}

std::vector<std::uint8_t> utf16_value(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (char16_t c : utf8_to_utf16(text)) {
    out.push_back(static_cast<std::uint8_t>(c));
    out.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::string text_of(const VersionNode& node) {
  std::u16string text;
  for (std::size_t i = 0; i + 1 < node.value.size(); i += 2) {
    const char16_t c = static_cast<char16_t>(node.value[i] | (node.value[i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return utf16_to_utf8(text);
}

VersionNode* child_named(VersionNode& node, const std::u16string& key) {
  for (auto& c : node.children) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

void set_string(VersionNode& table, const std::string& key, const std::string& value) {
  const std::u16string wide_key = utf8_to_utf16(key);
  VersionNode* node = child_named(table, wide_key);
  if (node == nullptr) {
    table.children.push_back(VersionNode{wide_key, 1, {}, {}});
    node = &table.children.back();
  }
  node->type = 1;
  node->value = utf16_value(value);
}

VersionNode new_version_info() {
  VersionNode root{u"VS_VERSION_INFO", 0, std::vector<std::uint8_t>(kFixedSize, 0), {}};
  put_u32(root.value, 0, kFixedSignature);
  put_u32(root.value, 4, 0x00010000);  // structure version
  put_u32(root.value, 8 + 4 * 4, 0x3F);  // flags mask
  put_u32(root.value, 8 + 6 * 4, 0x00040004);  // VOS_NT_WINDOWS32
  put_u32(root.value, 8 + 7 * 4, 1);  // VFT_APP
  VersionNode translation{u"Translation", 0, {0x09, 0x04, 0xB0, 0x04}, {}};
  root.children.push_back(VersionNode{u"StringFileInfo", 1, {}, {VersionNode{u"040904b0", 1, {}, {}}}});
  root.children.push_back(VersionNode{u"VarFileInfo", 1, {}, {translation}});
  return root;
}

void apply(VersionNode& root, const ProductInfo& info) {
  std::uint32_t signature = 0;
  if (root.value.size() != kFixedSize || !ByteView(root.value).u32(0, signature) || signature != kFixedSignature) {
    root.value = new_version_info().value;
  }
  if (info.version_text) {
    const auto& v = info.version;
    const std::uint32_t ms = (std::uint32_t{v[0]} << 16) | v[1];
    const std::uint32_t ls = (std::uint32_t{v[2]} << 16) | v[3];
    put_u32(root.value, 8, ms);
    put_u32(root.value, 12, ls);
    put_u32(root.value, 16, ms);
    put_u32(root.value, 20, ls);
  }
  VersionNode* strings = child_named(root, u"StringFileInfo");
  if (strings == nullptr) {
    root.children.insert(root.children.begin(), new_version_info().children.front());
    strings = &root.children.front();
  }
  if (strings->children.empty()) strings->children.push_back(VersionNode{u"040904b0", 1, {}, {}});
  for (auto& table : strings->children) {
    if (info.name) set_string(table, "ProductName", *info.name);
    if (info.description) {
      set_string(table, "FileDescription", *info.description);
    } else if (info.name) {
      set_string(table, "FileDescription", *info.name);
    }
    if (info.company || info.publisher) set_string(table, "CompanyName", info.company ? *info.company : *info.publisher);
    if (info.copyright) set_string(table, "LegalCopyright", *info.copyright);
    if (info.version_text) {
      set_string(table, "FileVersion", *info.version_text);
      set_string(table, "ProductVersion", *info.version_text);
    }
  }
}

}  // namespace

Result<ProductInfo> parse_product_info(const std::string& json, const std::string& label) {
  return JsonReader(json, label).read();
}

Result<VersionNode> parse_version_info(const std::vector<std::uint8_t>& bytes, const std::string& label) {
  std::size_t end = 0;
  return parse_node(ByteView(bytes), 0, bytes.size(), 0, label, end);
}

std::vector<std::uint8_t> serialize_version_info(const VersionNode& root) {
  std::vector<std::uint8_t> out;
  write_node(root, out);
  return out;
}

std::vector<std::string> version_strings(const VersionNode& root, const std::string& key) {
  std::vector<std::string> values;
  const std::u16string wide_key = utf8_to_utf16(key);
  for (const auto& block : root.children) {
    if (block.key != u"StringFileInfo") continue;
    for (const auto& table : block.children) {
      for (const auto& s : table.children) {
        if (s.key == wide_key) values.push_back(text_of(s));
      }
    }
  }
  return values;
}

std::optional<std::array<std::uint16_t, 8>> fixed_versions(const VersionNode& root) {
  const ByteView view(root.value);
  std::uint32_t signature = 0;
  if (root.value.size() < kFixedSize || !view.u32(0, signature) || signature != kFixedSignature) return std::nullopt;
  std::array<std::uint16_t, 8> out{};
  for (int i = 0; i < 4; ++i) {
    std::uint32_t v = 0;
    view.u32(8 + 4 * i, v);
    out[2 * i] = static_cast<std::uint16_t>(v >> 16);
    out[2 * i + 1] = static_cast<std::uint16_t>(v);
  }
  return out;
}

Status apply_product_info(std::vector<ResourceEntry>& resources, const ProductInfo& info) {
  bool found = false;
  for (auto& e : resources) {
    if (e.type.is_name() || e.type.number != kResourceTypeVersion) continue;
    found = true;
    Result<VersionNode> root = parse_version_info(e.data, "the stub's version resource " + e.key());
    if (!root) return root.error();
    apply(*root, info);
    e.data = serialize_version_info(*root);
  }
  if (!found) {
    VersionNode root = new_version_info();
    apply(root, info);
    ResourceEntry e;
    e.type = ResourceId::from_number(kResourceTypeVersion);
    e.name = ResourceId::from_number(1);
    e.language = 1033;
    e.data = serialize_version_info(root);
    merge_resources(resources, {std::move(e)});
  }
  return ok_status();
}

}  // namespace zep::pack
