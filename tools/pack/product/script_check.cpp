#include "pack/product/script_check.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "base/scramble.h"

namespace zep::pack {

namespace {

struct StateCloser {
  void operator()(lua_State* L) const { lua_close(L); }
};

// A precompiled chunk is loaded by the installer's 32-bit Lua; the host's
// Lua cannot load it (its size_t differs), so only the header is checked:
// version, format and the sizes of the installer's build.
std::optional<std::string> check_precompiled(const std::vector<std::uint8_t>& chunk, const std::string& label) {
  // ESC "Lua", version 0x53, format 0, LUAC_DATA, then the sizes of int,
  // size_t, Instruction, lua_Integer and lua_Number.
  static const std::uint8_t kHeader[] = {0x1b, 'L', 'u', 'a', 0x53, 0x00, 0x19, 0x93, '\r', '\n', 0x1a, '\n'};
  static const std::uint8_t kSizes[] = {4, 4, 4, 8, 8};
  const std::size_t need = sizeof kHeader + sizeof kSizes;
  if (chunk.size() < need) return label + ": precompiled chunk is truncated";
  if (chunk[4] != 0x53) return label + ": precompiled chunk is not for Lua 5.3";
  if (std::memcmp(chunk.data(), kHeader, sizeof kHeader) != 0) return label + ": precompiled chunk has a damaged header";
  if (std::memcmp(chunk.data() + sizeof kHeader, kSizes, sizeof kSizes) != 0) {
    return label + ": precompiled chunk made by a Lua build other than setup.exe's (32-bit, 64-bit integers and floats); "
                   "give the source or compile it with a 32-bit luac 5.3";
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_script(const std::vector<std::uint8_t>& source, const std::string& label) {
  if (source.empty()) return label + ": the script is empty; setup.exe refuses an empty script";
  if (source.size() > kScrambleWholeLimit) {
    return label + ": the script is larger than " + std::to_string(kScrambleWholeLimit) +
           " bytes; setup.exe descrambles no more than that";
  }
  if (source[0] == 0x1b) return check_precompiled(source, label);

  std::unique_ptr<lua_State, StateCloser> L(luaL_newstate());
  if (!L) return label + ": cannot start Lua to compile it (out of memory)";
  // Lua cites the chunk as "S:line: message"; the file name goes in its
  // place afterwards (Lua would cut a long one short).
  const int status = luaL_loadbufferx(L.get(), reinterpret_cast<const char*>(source.data()), source.size(), "=S", "t");
  if (status == LUA_OK) return std::nullopt;
  const char* message = lua_tostring(L.get(), -1);
  std::string text = message != nullptr ? message : "S: does not compile";
  if (text.compare(0, 2, "S:") == 0) {
    text = label + text.substr(1);
  } else {
    text = label + ": " + text;
  }
  if (source.size() >= 3 && source[0] == 0xEF && source[1] == 0xBB && source[2] == 0xBF) {
    text += " (the file starts with a UTF-8 byte order mark, which Lua does not accept; save it without)";
  }
  return text;
}

const char* const kHookNames[] = {"install_init",    "before_install", "install_application",
                                  "before_complete", "after_complete", "handle_ui_checkbox"};
const std::size_t kHookCount = sizeof kHookNames / sizeof kHookNames[0];

// Generated from docs/reference.md at build time.
extern const char* const kRegisteredFunctions[];
extern const std::size_t kRegisteredFunctionCount;

const std::set<std::string>& registered_functions() {
  static const std::set<std::string> names(kRegisteredFunctions, kRegisteredFunctions + kRegisteredFunctionCount);
  return names;
}

namespace {

// The tokens of a Lua 5.3 chunk that the name checks need: names (keywords
// included), strings, numbers and punctuation, each with its line. Comments
// and whitespace are dropped. The chunk has compiled, so the lexer may be
// lenient: an unterminated construct simply ends the token list.
struct Token {
  enum Kind { kName, kString, kNumber, kPunct } kind;
  std::string text;  // a string's text is not kept
  int line;
};

class Lexer {
 public:
  explicit Lexer(const std::vector<std::uint8_t>& source)
      : s_(reinterpret_cast<const char*>(source.data()), source.size()) {}

  std::vector<Token> tokens() {
    std::vector<Token> out;
    // A first line starting with '#' is skipped, as Lua does.
    if (!s_.empty() && s_[0] == '#') skip_line();
    while (skip_space_and_comments(), i_ < s_.size()) {
      const char c = s_[i_];
      const int line = line_;
      if (is_name_start(c)) {
        const std::size_t start = i_;
        while (i_ < s_.size() && is_name_char(s_[i_])) ++i_;
        out.push_back({Token::kName, s_.substr(start, i_ - start), line});
      } else if (is_digit(c) || (c == '.' && i_ + 1 < s_.size() && is_digit(s_[i_ + 1]))) {
        skip_number();
        out.push_back({Token::kNumber, "", line});
      } else if (c == '"' || c == '\'') {
        if (!skip_quoted(c)) break;
        out.push_back({Token::kString, "", line});
      } else if (c == '[' && long_bracket_level() >= 0) {
        if (!skip_long_bracket()) break;
        out.push_back({Token::kString, "", line});
      } else {
        std::size_t n = 1;
        if (s_.compare(i_, 3, "...") == 0) {
          n = 3;
        } else {
          static const char* const kPairs[] = {"..", "::", "==", "~=", "<=", ">=", "//", "<<", ">>"};
          for (const char* pair : kPairs) {
            if (s_.compare(i_, 2, pair) == 0) n = 2;
          }
        }
        out.push_back({Token::kPunct, s_.substr(i_, n), line});
        i_ += n;
      }
    }
    return out;
  }

 private:
  static bool is_digit(char c) { return c >= '0' && c <= '9'; }
  static bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
  static bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

  void newline() {
    // "\r\n" and "\n\r" are one line break, as Lua counts them.
    const char c = s_[i_++];
    if (i_ < s_.size() && (s_[i_] == '\r' || s_[i_] == '\n') && s_[i_] != c) ++i_;
    ++line_;
  }

  void skip_line() {
    while (i_ < s_.size() && s_[i_] != '\n' && s_[i_] != '\r') ++i_;
  }

  void skip_space_and_comments() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n' || c == '\r') {
        newline();
      } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
        ++i_;
      } else if (c == '-' && i_ + 1 < s_.size() && s_[i_ + 1] == '-') {
        i_ += 2;
        if (i_ < s_.size() && s_[i_] == '[' && long_bracket_level() >= 0) {
          if (!skip_long_bracket()) i_ = s_.size();
        } else {
          skip_line();
        }
      } else {
        return;
      }
    }
  }

  void skip_number() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if ((c == '+' || c == '-') && i_ > 0 && std::strchr("eEpP", s_[i_ - 1]) != nullptr) {
        ++i_;
      } else if (is_name_char(c) || c == '.') {
        if (c == '.' && s_.compare(i_, 2, "..") == 0) return;
        ++i_;
      } else {
        return;
      }
    }
  }

  bool skip_quoted(char quote) {
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == quote) {
        ++i_;
        return true;
      }
      if (c == '\\') {
        ++i_;
        if (i_ >= s_.size()) return false;
        if (s_[i_] == '\n' || s_[i_] == '\r') {
          newline();
        } else if (s_[i_] == 'z') {
          ++i_;
          skip_blank_lines();
        } else {
          ++i_;
        }
      } else if (c == '\n' || c == '\r') {
        return false;
      } else {
        ++i_;
      }
    }
    return false;
  }

  void skip_blank_lines() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\n' || c == '\r') {
        newline();
      } else if (c == ' ' || c == '\t' || c == '\f' || c == '\v') {
        ++i_;
      } else {
        return;
      }
    }
  }

  // At '[': the level of "[==[" (2), or -1 when it opens no long bracket.
  int long_bracket_level() const {
    std::size_t j = i_ + 1;
    while (j < s_.size() && s_[j] == '=') ++j;
    return j < s_.size() && s_[j] == '[' ? static_cast<int>(j - i_ - 1) : -1;
  }

  bool skip_long_bracket() {
    const int level = long_bracket_level();
    i_ += static_cast<std::size_t>(level) + 2;
    const std::string close = "]" + std::string(static_cast<std::size_t>(level), '=') + "]";
    while (i_ < s_.size()) {
      if (s_[i_] == '\n' || s_[i_] == '\r') {
        newline();
      } else if (s_.compare(i_, close.size(), close) == 0) {
        i_ += close.size();
        return true;
      } else {
        ++i_;
      }
    }
    return false;
  }

  std::string s_;
  std::size_t i_ = 0;
  int line_ = 1;
};

std::string folded(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '_') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Edits (insert, delete, replace, swap of neighbours) that turn a into b.
std::size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

struct Place {
  std::string label;
  int line = 0;
  std::string where() const { return label + ":" + std::to_string(line); }
};

bool is_punct(const std::vector<Token>& t, std::size_t i, const char* text) {
  return i < t.size() && t[i].kind == Token::kPunct && t[i].text == text;
}
bool is_word(const std::vector<Token>& t, std::size_t i, const char* text) {
  return i < t.size() && t[i].kind == Token::kName && t[i].text == text;
}
bool is_name(const std::vector<Token>& t, std::size_t i) { return i < t.size() && t[i].kind == Token::kName; }

}  // namespace

std::optional<std::string> near_hook(const std::string& name) {
  const std::string f = folded(name);
  for (std::size_t h = 0; h < kHookCount; ++h) {
    const std::string hook = kHookNames[h];
    if (name == hook) return std::nullopt;
    if (f == folded(hook) || edit_distance(f, folded(hook)) <= 2) return hook;
  }
  return std::nullopt;
}

std::vector<std::string> script_names_check(const std::vector<ScriptText>& scripts, const std::string& scripts_label,
                                            const std::set<std::string>& registered) {
  std::vector<std::pair<std::string, Place>> functions;  // global functions defined, in order
  std::set<std::string> defined;  // every global or local name the scripts give a value
  std::vector<std::pair<std::string, Place>> calls;      // lua_ names called
  for (const ScriptText& script : scripts) {
    if (script.source == nullptr || script.source->empty() || (*script.source)[0] == 0x1b) continue;
    const std::vector<Token> t = Lexer(*script.source).tokens();
    // What encloses each token: brackets and blocks, to tell a table's
    // field (`{name = function() end}`) from a global.
    std::vector<std::string> open;
    for (std::size_t i = 0; i < t.size(); ++i) {
      const std::string& word = t[i].text;
      if (t[i].kind == Token::kPunct) {
        if (word == "(" || word == "[" || word == "{") open.push_back(word);
        if ((word == ")" || word == "]" || word == "}") && !open.empty()) open.pop_back();
        continue;
      }
      if (t[i].kind != Token::kName) continue;
      const bool dotted = i > 0 && (is_punct(t, i - 1, ".") || is_punct(t, i - 1, ":"));
      if (!dotted && (word == "function" || word == "do" || word == "if" || word == "repeat")) open.push_back(word);
      if (!dotted && (word == "end" || word == "until") && !open.empty()) open.pop_back();
      const bool local = i > 0 && is_word(t, i - 1, "local");
      // function NAME( ... (not function NAME.field or NAME:method)
      if (word == "function" && is_name(t, i + 1) && is_punct(t, i + 2, "(")) {
        if (!local) functions.push_back({t[i + 1].text, {script.label, t[i + 1].line}});
        defined.insert(t[i + 1].text);
        continue;
      }
      // local a, b, c
      if (word == "local") {
        for (std::size_t j = i + 1; is_name(t, j) && t[j].text != "function"; j += 2) {
          defined.insert(t[j].text);
          if (!is_punct(t, j + 1, ",")) break;
        }
        continue;
      }
      const bool global_table = i >= 2 && is_word(t, i - 2, "_G") && is_punct(t, i - 1, ".");
      if ((dotted && !global_table) || local) continue;
      // NAME = function ... (also _G.NAME = ...), not a field of a table constructor
      if (is_punct(t, i + 1, "=") && !(open.empty() ? false : open.back() == "{")) {
        defined.insert(word);
        if (is_word(t, i + 2, "function")) functions.push_back({word, {script.label, t[i].line}});
        continue;
      }
      const bool called =
          is_punct(t, i + 1, "(") || is_punct(t, i + 1, "{") || (i + 1 < t.size() && t[i + 1].kind == Token::kString);
      if (called && word.compare(0, 4, "lua_") == 0) calls.push_back({word, {script.label, t[i].line}});
    }
  }

  std::vector<std::string> warnings;
  bool has_install_application = false;
  for (const auto& [name, place] : functions) {
    if (name == "install_application") has_install_application = true;
    if (std::optional<std::string> hook = near_hook(name)) {
      warnings.push_back(place.where() + ": function " + name + " is not a hook setup.exe calls; did you mean " + *hook +
                         "?");
    }
  }
  if (!has_install_application && defined.count("install_application") == 0) {
    warnings.push_back(scripts_label +
                       ": no script defines install_application, the hook that does the work (installing, or removing "
                       "in an uninstaller); setup.exe would do nothing");
  }
  std::set<std::string> reported;
  for (const auto& [name, place] : calls) {
    if (registered.count(name) != 0 || defined.count(name) != 0) continue;
    std::string text = place.where() + ": " + name + " is not a function setup.exe provides";
    std::string best;
    std::size_t best_distance = 3;
    for (const std::string& known : registered) {
      const std::size_t d = edit_distance(name, known);
      if (d < best_distance) best_distance = d, best = known;
    }
    if (!best.empty()) text += "; did you mean " + best + "?";
    if (reported.insert(place.where() + name).second) warnings.push_back(text);
  }
  return warnings;
}

}  // namespace zep::pack
