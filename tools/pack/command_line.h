#pragma once
// The zep-pack command line:
//
//   zep-pack PRODUCT_DIR -o OUT.exe [--stub STUB.exe]
//            [--resource TYPE/NAME=FILE[@all|@head|@none]]... [--omit TYPE/NAME]... [--no-verify]
//            [--allow-incomplete] [--sign-command 'CMD {in} {out}']
//            [--winget DIR --installer-url URL [--winget-license TEXT]]
//   zep-pack --check PRODUCT_DIR [--resource ...]... [--omit ...]... [--allow-incomplete]
//   zep-pack --list FILE.exe
//   zep-pack --init DIR [--name NAME] [--publisher PUBLISHER] [--id ID]
//   zep-pack --version
//
// The stub is --stub, else $ZEP_STUB, else the one a release ships beside the
// packer (in the same folder or in ../share/zep), else, for the packer in its
// build tree only, the one that build made.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/manifests/winget_product.h"
#include "pack/packer.h"
#include "pack/product/product_init.h"
#include "pack/result.h"

namespace zep::pack {

struct Command {
  enum class Kind { kPack, kCheck, kList, kHelp, kInit, kVersion };
  Kind kind = Kind::kPack;
  PackOptions options;
  std::filesystem::path list_file;
  std::filesystem::path init_dir;
  std::optional<WingetRequest> winget;  // --winget: the manifests, written after packing
  InitIdentity init_identity;  // --name, --publisher, --id (with --init only)
};

// `env_stub`: the value of ZEP_STUB when set; `default_stub`: the stub found
// beside the packer (empty: none, and `stub_search` says where it looked).
Result<Command> parse_command_line(const std::vector<std::string>& args, const std::optional<std::string>& env_stub,
                                   const std::string& default_stub, const std::string& stub_search = "");

// `text` in double quotes, as a hint prints a path a shell can take back.
std::string quoted(const std::string& text);

// "TYPE/NAME=FILE" with an optional "@all", "@head" or "@none".
Result<ExtraResource> parse_resource_option(const std::string& text);

const char* usage_text();

// SOURCE_DATE_EPOCH: unset or empty gives none; otherwise whole seconds
// since 1970 (up to the year 9999).
Result<std::optional<std::int64_t>> parse_source_date_epoch(const char* text);

}  // namespace zep::pack
