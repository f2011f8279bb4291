#pragma once
// The zep-pack command line:
//
//   zep-pack PRODUCT_DIR -o OUT.exe [--stub STUB.exe]
//            [--resource TYPE/NAME=FILE[@all|@head|@none]]... [--omit TYPE/NAME]... [--no-verify]
//   zep-pack --list FILE.exe
//
// The stub is --stub, else $ZEP_STUB, else the one this build made.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/packer.h"
#include "pack/result.h"

namespace zep::pack {

struct Command {
  enum class Kind { kPack, kList, kHelp };
  Kind kind = Kind::kPack;
  PackOptions options;
  std::filesystem::path list_file;
};

// `env_stub`: the value of ZEP_STUB when set; `default_stub`: the build's stub.
Result<Command> parse_command_line(const std::vector<std::string>& args, const std::optional<std::string>& env_stub,
                                   const std::string& default_stub);

// "TYPE/NAME=FILE" with an optional "@all", "@head" or "@none".
Result<ExtraResource> parse_resource_option(const std::string& text);

const char* usage_text();

}  // namespace zep::pack
