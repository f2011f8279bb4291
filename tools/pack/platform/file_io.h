#pragma once
// Whole-file reads, and an output that appears only complete: it is written to
// a temporary file beside the target and renamed over it at the end.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/result.h"

namespace zep::pack {

Result<std::vector<std::uint8_t>> read_file(const std::filesystem::path& path);

class TempOutput {
 public:
  explicit TempOutput(std::filesystem::path target) : target_(std::move(target)) {}
  ~TempOutput();  // removes the temporary file unless committed
  TempOutput(const TempOutput&) = delete;
  TempOutput& operator=(const TempOutput&) = delete;

  // Creates the temporary file (exclusively) and writes all bytes to disk.
  Status write(const std::vector<std::uint8_t>& bytes);
  const std::filesystem::path& temp_path() const { return temp_; }
  // Renames the temporary file to the target.
  Status commit();

 private:
  std::filesystem::path target_;
  std::filesystem::path temp_;
  bool committed_ = false;
};

// For a signal handler: removes the temporary file being written, if any.
// Async-signal-safe.
void remove_pending_output();

}  // namespace zep::pack
