#pragma once
// What birthday-personalize needs to know of an executable: whether it is a whole Linux ELF or
// Windows PE file, where its sender block lies, and the PE checksum.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace personalize {

enum class Format { kElf, kPe };

struct Executable {
  Format format = Format::kElf;
  std::size_t block = 0;  // offset of the sender block
};

// Checks that `bytes` are a whole executable holding exactly one sender block, inside the part
// of the file that is loaded. On refusal returns false with `problem`, a phrase that follows
// the file's name ("is not a program ...").
bool Inspect(const std::vector<std::uint8_t>& bytes, Executable& executable, std::string& problem);

// The standard PE checksum of a whole file: its 16-bit words summed with the carries folded
// back in, the checksum field itself left out, plus the file's length.
std::uint32_t PeChecksum(const std::vector<std::uint8_t>& bytes);
// Offset of the checksum field of a PE file that Inspect accepted.
std::size_t PeChecksumOffset(const std::vector<std::uint8_t>& bytes);

}  // namespace personalize
