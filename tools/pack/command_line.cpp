/*
 * Turns the packer's argument list into a Command in two steps: a loop takes in the options one by
 * one, then the checks after it judge the combination and fill in the product folder and the stub.
 * Values that depend on other options wait in locals until the loop ends, so --installer-url may
 * stand before --winget. The first fault ends parsing and comes back as a bad_input result with
 * its message. The parsers for --resource and SOURCE_DATE_EPOCH likewise return either a value or
 * such an error. Paths are built here without checking that they exist.
 */
#include "pack/command_line.h"

#include <algorithm>

namespace zep::pack {

// Splits at the first equals sign, so a file name may contain one but a key may not.
// SCRIPT/EXTRA=run.lua@none gives the key SCRIPT/EXTRA, the file run.lua and the mode none.
Result<ExtraResource> parse_resource_option(const std::string& text) {
  const auto equals = text.find('=');
  // The second condition refuses an option that ends right after the equals sign.
  if (equals == std::string::npos || equals + 1 == text.size()) {
    return bad_input("--resource '" + text + "': expected TYPE/NAME=FILE[@all|@head|@none]");
  }
  Result<ResourceKey> key = ResourceKey::parse(text.substr(0, equals));
  if (!key) return bad_input("--resource " + key.error().message);
  ExtraResource extra;
  extra.key = *key;
  std::string file = text.substr(equals + 1);
  // Only the last @ can start a mode. With nothing after it, as in data@, it belongs to the file
  // name.
  const auto at = file.rfind('@');
  if (at != std::string::npos && at + 1 < file.size()) {
    const std::string word = file.substr(at + 1);
    const bool is_word = std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
    if (is_word) {
      // Without a mode word the field stays unset, which keeps "not given" apart from a chosen
      // none.
      extra.mode = parse_scramble_mode(word);
      if (!extra.mode) return bad_input("--resource '" + text + "': unknown scramble mode '" + word + "' (all, head, none)");
      file.erase(at);
    }
  }
  // Reached by KEY=@head: the text after the equals sign is not empty at first, but nothing is
  // left once the mode is cut off.
  if (file.empty()) return bad_input("--resource '" + text + "': no file");
  // The text is taken as UTF-8; building the path from the plain string would use the system's
  // code page on Windows.
  extra.file = std::filesystem::u8path(file);
  return extra;
}

// Wraps the text in double quotes and puts a backslash before each double quote inside it; all
// other characters, backslashes included, are copied unchanged.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// The arguments must come without the program's name, because a plain first word counts as the
// product folder. The environment's stub and the default are passed in, so the result does not
// depend on hidden state.
Result<Command> parse_command_line(const std::vector<std::string>& args, const std::optional<std::string>& env_stub,
                                   const std::string& default_stub, const std::string& stub_search) {
  Command command;
  std::vector<std::string> positional;
  // Optional, to tell a missing --stub from an empty one: --stub "" ends in the "no stub" error
  // below and does not fall back to the environment.
  std::optional<std::string> stub;
  std::optional<std::string> winget_dir, installer_url, winget_license;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Takes the next argument and moves i past it, so the loop does not read it again as an
    // option. The value may itself start with a dash: -o --check names an output called --check.
    // After the step, arg still refers to the option, as it is bound to the element and not to i.
    const auto value = [&](std::string& out) -> Status {
      if (i + 1 >= args.size()) return bad_input(arg + " needs a value");
      out = args[++i];
      return ok_status();
    };
    std::string text;
    if (arg == "-h" || arg == "--help") {
      // Returns at once, leaving later arguments unread: --help --bogus shows the help, while
      // --bogus --help is an error.
      command.kind = Command::Kind::kHelp;
      return command;
    } else if (arg == "--version") {
      command.kind = Command::Kind::kVersion;
      return command;
    } else if (arg == "-o" || arg == "--output") {
      if (Status s = value(text); !s) return s.error();
      command.options.output = std::filesystem::u8path(text);
    } else if (arg == "--stub") {
      if (Status s = value(text); !s) return s.error();
      stub = text;
    } else if (arg == "--resource") {
      if (Status s = value(text); !s) return s.error();
      Result<ExtraResource> extra = parse_resource_option(text);
      if (!extra) return extra.error();
      // Repeated options add up here and keep their order; for options with a single value the
      // last one wins.
      command.options.extra.push_back(std::move(*extra));
    } else if (arg == "--omit") {
      if (Status s = value(text); !s) return s.error();
      Result<ResourceKey> key = ResourceKey::parse(text);
      if (!key) return bad_input("--omit " + key.error().message);
      command.options.omit.push_back(*key);
    } else if (arg == "--sign-command") {
      if (Status s = value(text); !s) return s.error();
      // An empty text would still fill the optional and count as a given command in the checks
      // below.
      if (text.empty()) return bad_input("--sign-command needs a command");
      command.options.sign_command = text;
    } else if (arg == "--winget" || arg == "--installer-url" || arg == "--winget-license") {
      if (Status s = value(text); !s) return s.error();
      // The conditional below yields one of the three locals itself, not a copy, so the assignment
      // stores the text in the one that belongs to the option.
      if (text.empty()) return bad_input(arg + " needs a value");
      (arg == "--winget" ? winget_dir : arg == "--installer-url" ? installer_url : winget_license) = text;
    } else if (arg == "--no-verify") {
      command.options.verify = false;
    } else if (arg == "--allow-incomplete") {
      command.options.allow_incomplete = true;
    } else if (arg == "--check") {
      // --check, --init and --list write the same field, so the last of them decides the kind.
      command.kind = Command::Kind::kCheck;
    } else if (arg == "--init") {
      if (Status s = value(text); !s) return s.error();
      command.kind = Command::Kind::kInit;
      command.init_dir = std::filesystem::u8path(text);
    } else if (arg == "--name" || arg == "--publisher" || arg == "--id") {
      if (Status s = value(text); !s) return s.error();
      // Unlike the winget options, an empty value is accepted here and counts as given.
      InitIdentity& given = command.init_identity;
      (arg == "--name" ? given.name : arg == "--publisher" ? given.publisher : given.id) = text;
    } else if (arg == "--list") {
      if (Status s = value(text); !s) return s.error();
      command.kind = Command::Kind::kList;
      command.list_file = std::filesystem::u8path(text);
    } else if (arg.size() > 1 && arg[0] == '-') {
      // A single dash is too short for this branch and counts as a folder name. Values joined with
      // an equals sign, as in --output=a.exe, end up here as unknown.
      return bad_input("unknown option " + arg);
    } else {
      // Only collected: how many folders are allowed depends on the kind, which a later option may
      // still change.
      positional.push_back(arg);
    }
  }

  const InitIdentity& given = command.init_identity;
  // Checked after the loop so that --name may stand before --init. The message names the first one
  // given, in the order name, publisher, id.
  if (command.kind != Command::Kind::kInit && (given.name || given.publisher || given.id)) {
    return bad_input(std::string(given.name ? "--name" : given.publisher ? "--publisher" : "--id") +
                     " goes with --init DIR");
  }
  // These two work without product folder, output or stub, so they return before those are
  // demanded.
  if (command.kind == Command::Kind::kList || command.kind == Command::Kind::kInit) {
    if (!positional.empty()) return bad_input(std::string(command.kind == Command::Kind::kList ? "--list" : "--init") +
                                              " takes no product folder");
    return command;
  }
  // Either option alone would be silently dropped, since both are used only to fill the winget
  // request.
  if ((installer_url || winget_license) && !winget_dir) {
    return bad_input(std::string(installer_url ? "--installer-url" : "--winget-license") + " goes with --winget DIR");
  }
  if (winget_dir) {
    // List and init have already returned, so this refuses --check together with --winget: a check
    // produces no installer to describe.
    if (command.kind != Command::Kind::kPack) return bad_input("--winget describes an installer: only when packing one");
    if (!installer_url) return bad_input("--winget needs --installer-url URL (where winget downloads setup.exe from)");
    // The license is set only when given; otherwise the request keeps its own default.
    WingetRequest request;
    request.dir = std::filesystem::u8path(*winget_dir);
    request.installer_url = *installer_url;
    if (winget_license) request.license = *winget_license;
    command.winget = std::move(request);
  }
  if (positional.size() != 1) return bad_input(positional.empty() ? "no product folder given" : "more than one product folder given");
  command.options.product_dir = std::filesystem::u8path(positional[0]);
  // A check needs no stub and returns before one is looked for. Output and signing are refused
  // rather than ignored, so nobody expects a file from it.
  if (command.kind == Command::Kind::kCheck) {
    if (!command.options.output.empty()) return bad_input("--check writes nothing; leave out -o");
    if (command.options.sign_command) return bad_input("--check signs nothing; leave out --sign-command");
    return command;
  }
  // An empty path stands for a missing option, so -o "" is refused here too.
  if (command.options.output.empty()) return bad_input("no output given (-o OUT.exe)");
  // The order is --stub, then a non-empty environment value, then the default. With no --stub and
  // ZEP_STUB set to an empty text, the default is used.
  const std::string chosen = stub ? *stub : (env_stub && !env_stub->empty() ? *env_stub : default_stub);
  if (chosen.empty()) {
    // The search note is added only when the caller supplies one.
    return bad_input("no stub: give --stub STUB.exe or set ZEP_STUB" + (stub_search.empty() ? "" : " (" + stub_search + ")"));
  }
  command.options.stub = std::filesystem::u8path(chosen);
  return command;
}

// An unset or empty variable means no fixed time and is not an error. Otherwise only digits are
// accepted: -1, 1.5 and a leading space are refused.
Result<std::optional<std::int64_t>> parse_source_date_epoch(const char* text) {
  if (text == nullptr || *text == '\0') return std::optional<std::int64_t>{};
  constexpr std::int64_t kLast = 253402300799;  // 9999-12-31 23:59:59
  std::int64_t value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    // Testing the limit before each further digit rules out overflow: value is at most
    // 253402300799 when multiplied, so the result stays below 2.6 * 10^12, far within 64 bits,
    // however long the text is.
    if (*p < '0' || *p > '9' || value > kLast) {
      return bad_input(std::string("SOURCE_DATE_EPOCH '") + text + "': expected whole seconds since 1970");
    }
    value = value * 10 + (*p - '0');
  }
  // Catches a value that passes the limit with its very last digit, which the loop no longer sees:
  // 253402300800 ends here, while one more digit would fail inside the loop.
  if (value > kLast) return bad_input(std::string("SOURCE_DATE_EPOCH '") + text + "': past the year 9999");
  return std::optional<std::int64_t>(value);
}

// Printed as it stands, so a new or changed option has to be entered both here and in
// parse_command_line. Inside this raw string a closing parenthesis directly followed by a double
// quote would end the text.
const char* usage_text() {
  return R"(usage: zep-pack PRODUCT_DIR -o OUT.exe [options]
       zep-pack --check PRODUCT_DIR [options]
       zep-pack --list FILE.exe
       zep-pack --init DIR [--name NAME] [--publisher PUBLISHER] [--id ID]
       zep-pack --version

Makes an installer from the stub executable and a product folder:
  scripts/auto_script.lua   SCRIPT/AUTO_SCRIPT  (optional)
  scripts/configure.lua     SCRIPT/CONFIGURE
  scripts/common.lua        SCRIPT/COMMON
  scripts/execute.lua       SCRIPT/EXECUTE
  skin/ or skin.zip         UI/ZIPRES      (a folder is zipped; layout/install_ui.xml at its root)
  payload/ or payload.7z    APP/SETUP.PKG  (a folder is compressed to 7z, LZMA2)
  product.ico               the installer's icon (optional; every size it holds)
  product.json              {"name", "version": "1.2.3", "company", "copyright",
                            "description", "elevation": "admin"|"user"}: the
                            version resource, and whether the programs ask for
                            administrator rights ("user": asInvoker) (optional)
  uninstall/                the uninstaller (optional): its own scripts/ (the
                            same four files) and optionally skin/ or skin.zip
                            (default: the product's skin); made from the same
                            stub and embedded as UNINSTALLER/#1 (head scrambled)
Scripts are scrambled whole, the skin and payload in their first 5120 bytes.
All are written with language 2052. SCRIPT/PRELUDE, run before the product's
scripts, holds global_payload_manifest (every file with its size, every
folder of the payload) and the script library (require("zep")).

Before writing, the product is checked for what setup.exe would fail on: the
three required scripts missing, empty or not compiling (Lua 5.3), the skin not
a zip, without its layout or with a layout that does not parse (the layout's
lesser faults are warnings), payload items setup.exe refuses (absolute, "..",
drive letters, device names, trailing dots or spaces, forbidden characters) or
cannot read (damaged, encrypted, a method it lacks). Each problem is printed;
any of them stops packing. The scripts are also read together, as setup.exe
runs them: a global function named like a hook but not quite
(install_applicaton), no install_application at all, and a call of a lua_
function setup.exe does not have are warnings with file and line.

options:
  -o, --output OUT.exe     the installer to write (replaced only when complete)
  --stub STUB.exe          the stub (default: $ZEP_STUB, else the zep-stub.exe
                           beside zep-pack or in ../share/zep/ from its folder)
  --resource TYPE/NAME=FILE[@all|@head|@none]
                           add or replace a resource; #N is a numbered type or
                           name; the scramble mode defaults to that of the six
                           above, and to head for any other
  --omit TYPE/NAME         leave a resource out (also when the stub has it)
  --sign-command 'CMD'     sign the uninstaller (before it is embedded) and the
                           installer with CMD, run by the shell; {in} and {out}
                           stand for the program to sign and the file to write
                           (for example 'osslsigncode sign -pkcs12 key.p12
                           -in {in} -out {out}'); a failure stops packing
  --winget DIR             also write the winget manifests of the installer
                           (version, installer and default locale, schema
                           1.10.0) into DIR, for the final (signed) file; the
                           product needs its identity in product.json and
                           "switches": "standard"; the identifier is
                           "winget_id" when given, else the publisher's words
                           and the id ("TheZepDemoMakers.ZepDemo")
  --installer-url URL      where winget downloads the installer (with --winget)
  --winget-license TEXT    the manifest's License (default "Proprietary")
  --no-verify              skip reading the output back
  --allow-incomplete       pack despite the problems found (printed as warnings),
                           for installers that are meant to fail
  --check                  run the checks only; nothing is written, no stub needed
  --list FILE.exe          what an installer says about itself: the product's
                           name, version, publisher, elevation, architecture,
                           whether it and its uninstaller are signed, the sizes
                           of its payload and uninstaller; then the resources
                           of the file (and of the uninstaller it carries)
  --init DIR               write a new product folder that packs and installs
                           at once: the four scripts with every hook, a skin
                           with every named control, a payload, product.json,
                           uninstall/, and editor settings (.luarc.json, .zep/)
                           for the script API; DIR must be new or empty
  --name NAME              with --init: the product's name (default: the
                           folder's name), written into product.json, the
                           skin's texts and the scripts, and the name of the
                           default install folder
  --publisher PUBLISHER    with --init: its publisher (default: the name)
  --id ID                  with --init: its identifier, the key of its Apps &
                           Features entry (letters, digits, . _ - { };
                           default: the name's letters and digits)
  --version                print the packer's version

environment: SOURCE_DATE_EPOCH (seconds since 1970) is recorded as the time of
every file in the archives made from skin/ and payload/; the same product
folder then gives the same installer whatever its files' times, and on
Linux and Windows alike.

exit status: 0 done, 2 unusable input, a problem found, or bad options,
1 output not written.
)";
}

}  // namespace zep::pack
