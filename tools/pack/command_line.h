#pragma once
// The zep-pack command line:
//
//   zep-pack PRODUCT_DIR -o OUT.exe [--stub STUB.exe]
//            [--resource TYPE/NAME=FILE[@all|@head|@none]]... [--omit TYPE/NAME]... [--no-verify]
//            [--allow-incomplete] [--sign-command 'CMD {in} {out}']
//            [--winget DIR --installer-url URL [--winget-license TEXT]]
//   zep-pack --check PRODUCT_DIR [--resource ...]... [--omit ...]... [--allow-incomplete]
//   zep-pack --list FILE.exe
//   zep-pack --init DIR
//   zep-pack --version
//
// The stub is --stub, else $ZEP_STUB, else the one a release ships beside the
// packer, else the one this build made.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/manifests/winget_product.h"
#include "pack/packer.h"
#include "pack/result.h"

namespace zep::pack {

struct Command {
  enum class Kind { kPack, kCheck, kList, kHelp, kInit, kVersion };
  Kind kind = Kind::kPack;
  PackOptions options;
  std::filesystem::path list_file;
  std::filesystem::path init_dir;
  std::optional<WingetRequest> winget;  // --winget: the manifests, written after packing
};

// `env_stub`: the value of ZEP_STUB when set; `default_stub`: the build's stub.
Result<Command> parse_command_line(const std::vector<std::string>& args, const std::optional<std::string>& env_stub,
                                   const std::string& default_stub);

// "TYPE/NAME=FILE" with an optional "@all", "@head" or "@none".
Result<ExtraResource> parse_resource_option(const std::string& text);

const char* usage_text();

// SOURCE_DATE_EPOCH: unset or empty gives none; otherwise whole seconds
// since 1970 (up to the year 9999).
Result<std::optional<std::int64_t>> parse_source_date_epoch(const char* text);

}  // namespace zep::pack
