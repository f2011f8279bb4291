#pragma once
// What would make the installer fail on the user's machine, found before
// anything is written: the three required scripts present, non-empty and
// compiling; the skin a readable zip with its layout; the payload readable,
// every item allowed by the installer's path rules.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pack/payload/payload_check.h"
#include "pack/product/product.h"

namespace zep::pack {

struct CheckFindings {
  std::vector<std::string> problems;  // each names the product file and the fault
  std::vector<std::string> warnings;
  std::optional<PayloadManifest> manifest;  // when there is a payload
};

// Checks the resources this run will write (the product's and the explicit
// ones). `product_dir` is used in the messages about missing parts.
// `console` shows progress while a ready payload archive is read through.
CheckFindings check_inputs(const std::vector<ResourceInput>& inputs, const std::filesystem::path& product_dir,
                           Console& console);

}  // namespace zep::pack
