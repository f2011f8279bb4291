#pragma once
// SHA-256 (FIPS 180-4), for the digest a package manifest gives of the
// installer it points at.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

#include "pack/result.h"

namespace zep::pack {

class Sha256 {
 public:
  Sha256();
  void update(const std::uint8_t* data, std::size_t size);
  // The digest; the object is spent afterwards.
  std::array<std::uint8_t, 32> finish();

 private:
  void block(const std::uint8_t* p);
  std::array<std::uint32_t, 8> state_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes
};

// 64 hexadecimal digits, upper case.
std::string sha256_hex(const std::uint8_t* data, std::size_t size);
// The digest of a file's content, read in pieces.
Result<std::string> sha256_of_file(const std::filesystem::path& path);

}  // namespace zep::pack
