/*
 * Builds the three YAML files of a winget manifest (version, installer and default locale) as text
 * and writes them to a folder. make_winget_manifests first checks the product's fields and the
 * options against winget's limits, then derives the package identifier and composes each file from
 * small line helpers. Values that come from the product or the user go through quoted(), while
 * fixed words are written bare. The identifier, version and locale are repeated across the files
 * and must agree, so each is settled once before any text is made. write_manifest_files is a
 * separate step, so nothing reaches the disk when a check fails.
 */
#include "pack/manifests/winget_manifest.h"

#include <cstdint>
#include <cstdio>
#include <system_error>

#include "pack/platform/file_io.h"

namespace zep::pack {

namespace {

// Used both in the schema line of each header and as ManifestVersion, which have to name the same
// schema.
constexpr const char* kManifestVersion = "1.10.0";
// Used when the product names no language.
constexpr const char* kDefaultLocale = "en-US";

// The code points of UTF-8 text, or none when it is not UTF-8.
std::optional<std::vector<std::uint32_t>> code_points(const std::string& text) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    // `n` is the length in bytes of the sequence and `c` starts with the payload bits of its first
    // byte. C0 and C1 could only start overlong forms, and F5 and up would pass U+10FFFF, so both
    // ranges fall to the last branch.
    std::size_t n = 0;
    std::uint32_t c = 0;
    if (b < 0x80) {
      n = 1;
      c = b;
    } else if (b >= 0xC2 && b < 0xE0) {
      n = 2;
      c = b & 0x1F;
    } else if (b >= 0xE0 && b < 0xF0) {
      n = 3;
      c = b & 0x0F;
    } else if (b >= 0xF0 && b < 0xF5) {
      n = 4;
      c = b & 0x07;
    } else {
      return std::nullopt;
    }
    // A sequence cut off by the end of the text is refused before its missing bytes are read.
    if (i + n > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < n; ++k) {
      const auto t = static_cast<unsigned char>(text[i + k]);
      if ((t & 0xC0) != 0x80) return std::nullopt;
      // Each continuation byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 =
      // 0xE9.
      c = (c << 6) | (t & 0x3F);
    }
    // Indexed by the sequence length: the smallest code point that needs that many bytes. E0 80 80
    // decodes to 0, which is below 0x800, and is refused as overlong; UTF-16 surrogates are
    // refused too.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[n] || c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) return std::nullopt;
    out.push_back(c);
    i += n;
  }
  return out;
}

// A YAML double-quoted scalar: JSON's escapes, and \u for what YAML does not
// let stand in a document (control characters, C1, line and paragraph
// separators, the byte order mark). `text` is valid UTF-8.
std::string quoted(const std::string& text) {
  // The code point decides whether an escape is needed, while unescaped characters are copied as
  // their original bytes. `at` is the byte offset of the current character.
  std::string out = "\"";
  const std::vector<std::uint32_t> points = *code_points(text);
  std::size_t at = 0;
  for (const std::uint32_t c : points) {
    // The length can be worked out from the code point because code_points accepts only the
    // shortest encoding.
    const std::size_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0x2028 || c == 0x2029 || c == 0xFEFF) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(c));
      out += buf;
    } else {
      out.append(text, at, n);
    }
    at += n;
  }
  return out + "\"";
}

// The limits count code points, not bytes: a name of two accented letters has length 2 though it
// takes four bytes. Both ends of the range are allowed.
Status check_text(const std::string& what, const std::string& text, std::size_t least, std::size_t most) {
  const std::optional<std::vector<std::uint32_t>> points = code_points(text);
  if (!points) return bad_input(what + " is not UTF-8 text");
  if (points->size() < least || points->size() > most) {
    return bad_input(what + " \"" + text + "\" must be " + std::to_string(least) + " to " + std::to_string(most) +
                     " characters long for a winget manifest");
  }
  return ok_status();
}

// Plain ranges instead of std::isalnum, so the answer does not depend on the locale and a negative
// char is no problem.
bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// One part of a PackageIdentifier: 1 to 32 characters, none of . \ / : * ? " < > |,
// blanks or control characters.
bool identifier_part(const std::string& part) {
  const std::optional<std::vector<std::uint32_t>> points = code_points(part);
  if (!points || points->empty() || points->size() > 32) return false;
  for (const std::uint32_t c : *points) {
    // Besides ASCII blanks and control characters this lists the Unicode spaces and line
    // separators, which would look like a blank or like nothing in an identifier.
    if (c <= 0x20 || c == 0x7F || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
        c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000) {
      return false;
    }
    for (const char bad : std::string(".\\/:*?\"<>|")) {
      if (c == static_cast<unsigned char>(bad)) return false;
    }
  }
  return true;
}

// The total limit of 128 is in bytes, while each part's limit of 32 is in characters. A leading,
// trailing or doubled dot yields an empty part, which identifier_part refuses.
bool valid_identifier(const std::string& id) {
  if (id.size() > 128) return false;
  std::size_t parts = 0, start = 0;
  for (;;) {
    const std::size_t dot = id.find('.', start);
    if (!identifier_part(id.substr(start, dot == std::string::npos ? std::string::npos : dot - start))) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts >= 2 && parts <= 8;
}

// Splits the tag at its dashes and checks the parts by hand against the pattern below. "pt-BR"
// becomes "pt" and "BR"; a doubled or trailing dash gives an empty part, which fails the minimum
// of one letter.
bool valid_locale(const std::string& tag) {
  // ^([a-zA-Z]{2,3}|[iI]-[a-zA-Z]+|[xX]-[a-zA-Z]{1,8})(-[a-zA-Z]{1,8})*$, at most 20
  if (tag.empty() || tag.size() > 20) return false;
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dash = tag.find('-', start);
    parts.push_back(tag.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  const auto letters = [](const std::string& s, std::size_t least, std::size_t most) {
    if (s.size() < least || s.size() > most) return false;
    for (const char c : s) {
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    }
    return true;
  };
  // Index of the first part that follows the language itself: 1 for "pt-BR", but 2 for the i- and
  // x- forms, whose second part belongs to the head.
  std::size_t next = 1;
  if (parts[0] == "i" || parts[0] == "I") {
    // The pattern sets no upper limit here; 1000 can never be reached, as the whole tag has at
    // most 20 characters.
    if (parts.size() < 2 || !letters(parts[1], 1, 1000)) return false;
    next = 2;
  } else if (parts[0] == "x" || parts[0] == "X") {
    if (parts.size() < 2 || !letters(parts[1], 1, 8)) return false;
    next = 2;
  } else if (!letters(parts[0], 2, 3)) {
    return false;
  }
  for (std::size_t i = next; i < parts.size(); ++i) {
    if (!letters(parts[i], 1, 8)) return false;
  }
  return true;
}

bool valid_url(const std::string& url) {
  const auto starts = [&](const std::string& scheme) {
    if (url.size() <= scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != scheme[i]) return false;
    }
    return true;
  };
  if (url.size() > 2048 || !(starts("http://") || starts("https://"))) return false;
  for (const char c : url) {
    // The cast keeps bytes from 0x80 up from counting as negative, and so as control characters,
    // where char is signed; non-ASCII addresses pass this test.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  return true;
}

// Checks only the form of the digest, in either case of letters; whether it belongs to the
// installer is up to the caller.
bool valid_sha256(const std::string& hex) {
  if (hex.size() != 64) return false;
  for (const char c : hex) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// The publisher as one identifier part: its words' ASCII letters and digits
// (other characters than ASCII stay), each word starting upper case.
std::string publisher_part(const std::string& publisher) {
  // "acme tools, inc." becomes "AcmeToolsInc": blanks and punctuation are dropped and only mark
  // where the next word starts. A publisher with nothing but such characters gives an empty
  // string, which the caller must handle.
  std::string out;
  bool word_start = true;
  std::size_t characters = 0;
  // Stops at 32 characters, the most identifier_part allows, counting a multi-byte character as
  // one.
  for (std::size_t i = 0; i < publisher.size() && characters < 32;) {
    const auto b = static_cast<unsigned char>(publisher[i]);
    if (b >= 0x80) {
      // The sequence length is read off the lead byte, so a character is copied whole and never
      // cut at the limit.
      std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
      out.append(publisher, i, n);
      i += n;
      ++characters;
      word_start = false;
      continue;
    }
    const char c = publisher[i++];
    if (!ascii_alnum(c)) {
      word_start = true;
      continue;
    }
    // Only a lower-case ASCII letter at a word's start is changed; capitals inside a word, as in
    // "AcmeSoft", stay.
    out += word_start && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    ++characters;
    word_start = false;
  }
  return out;
}

// `type` becomes part of the schema's name and so must be one of winget's manifest types;
// "version" gives winget-manifest.version followed by the manifest version. The blank line at the
// end sets the comments off from the first key.
std::string header(const std::string& type, const WingetOptions& options) {
  std::string text = "# Written by zep-pack";
  if (!options.tool_version.empty()) text += " " + options.tool_version;
  text += "\n# yaml-language-server: $schema=https://aka.ms/winget-manifest." + type + "." + kManifestVersion +
          ".schema.json\n\n";
  return text;
}

// For free text: the value is always quoted, so a version such as 1.10 stays a string and is not
// read as a number.
std::string line(const std::string& key, const std::string& value, int indent = 0) {
  return std::string(static_cast<std::size_t>(indent), ' ') + key + ": " + quoted(value) + "\n";
}

// Writes the value unquoted, so it is only for fixed words and for values already checked against
// a fixed list, such as the architecture.
std::string plain(const std::string& key, const std::string& value, int indent = 0) {
  return std::string(static_cast<std::size_t>(indent), ' ') + key + ": " + value + "\n";
}

// `response` is written through plain(), so it has to be a word that needs no YAML quoting.
struct ReturnCode {
  int code;
  const char* response;
};

// setup.exe's exit codes other than 0, as winget should read them.
constexpr ReturnCode kReturnCodes[] = {
    {1, "contactSupport"},              // a script error nobody caught
    {70, "contactSupport"},             // an exception escaped the program
    {78, "contactSupport"},             // an exception while starting up
    {1602, "cancelledByUser"},          // the window closed before the end
    {1603, "contactSupport"},           // the payload or a required step failed
    {1618, "installInProgress"},        // another installer of the product runs
    {1638, "downgrade"},                // a newer version is installed
    {3010, "rebootRequiredToFinish"},   // done; a restart finishes it
};

}  // namespace

// A winget_id given by the product is used unchanged or refused; it is never replaced by a derived
// one. Otherwise the publisher and the id are joined, and dots inside the id count as further
// parts: "Acme" with "tools.editor" gives the three parts Acme.tools.editor.
Result<std::string> winget_identifier(const WingetProduct& product) {
  if (product.winget_id) {
    if (!valid_identifier(*product.winget_id)) {
      return bad_input("\"winget_id\" \"" + *product.winget_id +
                       "\" is not a winget PackageIdentifier: 2 to 8 parts joined by dots (\"Publisher.Name\"), each "
                       "1 to 32 characters without blanks or \\ / : * ? \" < > |");
    }
    return *product.winget_id;
  }
  const std::string publisher = publisher_part(product.publisher);
  const std::string derived = publisher + "." + product.id;
  if (publisher.empty() || !valid_identifier(derived)) {
    return bad_input("the winget PackageIdentifier made from the publisher and the id, \"" + derived +
                     "\", is not valid (2 to 8 parts joined by dots, each 1 to 32 characters); give product.json a "
                     "\"winget_id\" such as \"Publisher.Name\"");
  }
  return derived;
}

// All checks come before the first line of output, and the first one that fails is returned, so a
// caller gets either all three files or an error.
Result<std::vector<WingetFile>> make_winget_manifests(const WingetProduct& product, const WingetOptions& options) {
  // The installer manifest below promises these switches to winget without condition, so a product
  // that does not take them is refused.
  if (!product.standard_switches) {
    return bad_input("--winget: the product does not take the standard switches the manifest gives winget (/S, "
                     "/SILENT, /DIR=, /LOG=): add \"switches\": \"standard\" to product.json");
  }
  if (product.id.empty()) return bad_input("--winget needs the product's \"id\" in product.json");
  if (Status s = check_text("the product's \"name\"", product.name, 2, 256); !s) return s.error();
  if (Status s = check_text("the product's \"publisher\"", product.publisher, 2, 256); !s) return s.error();
  if (Status s = check_text("the product's \"version\"", product.version, 1, 128); !s) return s.error();
  if (Status s = check_text("--winget-license", options.license, 3, 512); !s) return s.error();
  if (product.copyright) {
    if (Status s = check_text("the product's \"copyright\"", *product.copyright, 3, 512); !s) return s.error();
  }
  if (!valid_url(options.installer_url)) {
    return bad_input("--installer-url \"" + options.installer_url +
                     "\" must be an http:// or https:// address without blanks (at most 2048 characters)");
  }
  if (!valid_sha256(options.installer_sha256)) return bad_input("the installer's SHA-256 is not 64 hex digits");
  std::string locale = kDefaultLocale;
  if (product.language) {
    if (!valid_locale(*product.language)) {
      return bad_input("the product's \"language\" \"" + *product.language +
                       "\" is not a locale a winget manifest takes (such as \"de\" or \"pt-BR\")");
    }
    // This one value becomes DefaultLocale, PackageLocale and part of the locale file's name.
    locale = *product.language;
  }
  if (product.architecture != "x86" && product.architecture != "x64") {
    return bad_input("the product's \"architecture\" \"" + product.architecture + "\" is not x86 or x64");
  }
  Result<std::string> identifier = winget_identifier(product);
  if (!identifier) return identifier.error();

  // The short description: the product's description when it fits, else its name.
  std::optional<std::string> long_description;
  std::string short_description = product.name;
  if (product.description) {
    const std::optional<std::vector<std::uint32_t>> points = code_points(*product.description);
    if (!points) return bad_input("the product's \"description\" is not UTF-8 text");
    if (points->size() >= 3 && points->size() <= 256) {
      short_description = *product.description;
    } else if (points->size() > 256 && points->size() <= 10000) {
      // A description of 300 characters goes out as Description while the name stays the short
      // one. One with fewer than 3 or more than 10000 characters is used for neither.
      long_description = *product.description;
    }
  }
  // The name was allowed 2 characters above, but a short description needs 3: a product named "Go"
  // without a usable description passes there and is refused here.
  if (Status s = check_text("the short description (the product's name)", short_description, 3, 256); !s) {
    return bad_input(s.error().message + "; give product.json a \"description\" of 3 or more characters");
  }

  std::vector<WingetFile> files;
  std::string version = header("version", options);
  version += line("PackageIdentifier", *identifier);
  version += line("PackageVersion", product.version);
  version += line("DefaultLocale", locale);
  version += plain("ManifestType", "version");
  version += plain("ManifestVersion", kManifestVersion);
  files.push_back({*identifier + ".yaml", version});

  std::string installer = header("installer", options);
  installer += line("PackageIdentifier", *identifier);
  installer += line("PackageVersion", product.version);
  installer += plain("InstallerType", "exe");
  // per_user decides both the scope and, further down, the elevation requirement, so the two
  // cannot disagree.
  installer += plain("Scope", product.per_user ? "user" : "machine");
  installer += "InstallModes:\n  - interactive\n  - silent\n  - silentWithProgress\n";
  installer += "InstallerSwitches:\n";
  installer += line("Silent", "/S", 2);
  installer += line("SilentWithProgress", "/SILENT", 2);
  // winget puts the real path in place of <INSTALLPATH>, and of <LOGPATH> below. The inner quotes
  // keep a path with blanks in one argument; in the file they appear escaped as \".
  installer += line("InstallLocation", "/DIR=\"<INSTALLPATH>\"", 2);
  installer += line("Log", "/LOG=\"<LOGPATH>\"", 2);
  installer += "ExpectedReturnCodes:\n";
  for (const ReturnCode& rc : kReturnCodes) {
    installer += "  - InstallerReturnCode: " + std::to_string(rc.code) + "\n";
    // The indent of 4 lines the key up with the one after "  - ", which makes both part of the
    // same list item.
    installer += plain("ReturnResponse", rc.response, 4);
  }
  installer += plain("UpgradeBehavior", "install");
  installer += plain("ElevationRequirement", product.per_user ? "elevationProhibited" : "elevatesSelf");
  installer += line("ProductCode", product.id);
  installer += "AppsAndFeaturesEntries:\n";
  // The dash takes the place of the first key's indent; the keys that follow use 4 to stay in the
  // same entry. Installers below is built the same way.
  installer += "  - " + line("DisplayName", product.name);
  installer += line("Publisher", product.publisher, 4);
  installer += line("DisplayVersion", product.version, 4);
  // The same product id as the top-level ProductCode, by which winget can match an installed
  // program to this package.
  installer += line("ProductCode", product.id, 4);
  installer += "Installers:\n";
  installer += "  - " + plain("Architecture", product.architecture);
  installer += line("InstallerUrl", options.installer_url, 4);
  installer += line("InstallerSha256", options.installer_sha256, 4);
  installer += plain("ManifestType", "installer");
  installer += plain("ManifestVersion", kManifestVersion);
  files.push_back({*identifier + ".installer.yaml", installer});

  std::string locale_text = header("defaultLocale", options);
  locale_text += line("PackageIdentifier", *identifier);
  locale_text += line("PackageVersion", product.version);
  locale_text += line("PackageLocale", locale);
  locale_text += line("Publisher", product.publisher);
  locale_text += line("PackageName", product.name);
  locale_text += line("License", options.license);
  if (product.copyright) locale_text += line("Copyright", *product.copyright);
  locale_text += line("ShortDescription", short_description);
  if (long_description) locale_text += line("Description", *long_description);
  locale_text += plain("ManifestType", "defaultLocale");
  locale_text += plain("ManifestVersion", kManifestVersion);
  // The file name carries the locale, and must use the same one as PackageLocale inside.
  files.push_back({*identifier + ".locale." + locale + ".yaml", locale_text});
  return files;
}

Result<std::vector<std::filesystem::path>> write_manifest_files(const std::filesystem::path& dir,
                                                                const std::vector<WingetFile>& files) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // create_directories reports no error for a folder that already exists. The second test catches
  // a path that is not a folder, and the reason is added only when the system gave one.
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    return io_error("cannot make the manifest folder " + dir.u8string() + (ec ? ": " + ec.message() : ""));
  }
  std::vector<std::filesystem::path> written;
  for (const WingetFile& file : files) {
    const std::filesystem::path path = dir / std::filesystem::u8path(file.name);
    // Each file is written in full before it is committed. A failure returns at once, and files
    // committed in earlier rounds stay in the folder.
    TempOutput out(path);
    if (Status s = out.write(std::vector<std::uint8_t>(file.text.begin(), file.text.end())); !s) return s.error();
    if (Status s = out.commit(); !s) return s.error();
    written.push_back(path);
  }
  return written;
}

}  // namespace zep::pack
