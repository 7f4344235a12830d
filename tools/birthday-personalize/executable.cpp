/*
 * Checks that a byte buffer is a complete little-endian ELF or PE executable, finds its one sender
 * block, and computes the PE checksum. Inspect chooses the format from the magic bytes. InspectElf
 * or InspectPe then checks header offsets against the file's length through Reader and collects
 * the file ranges the loader maps. Inspect next searches for SHOW_SENDER_MARKER and requires
 * exactly one match whose whole block lies in one of those ranges, with the version and contents
 * show::sender accepts. PeChecksumOffset and PeChecksum read the PE header without checks, so they
 * rely on a file Inspect already accepted as PE.
 */
#include "tools/birthday-personalize/executable.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "show/sender.h"

namespace personalize {
namespace {

// Has is the bounds check, written as at <= size followed by n <= size - at so a huge at or n
// cannot overflow a sum. U checks nothing, so its reads here sit behind a Has that covers them.
struct Reader {
  const std::vector<std::uint8_t>& bytes;

  bool Has(std::uint64_t at, std::uint64_t n) const {
    return at <= bytes.size() && n <= bytes.size() - at;
  }
  // Assembles n bytes lowest first: the bytes 34 12 give 0x1234.
  std::uint64_t U(std::uint64_t at, int n) const {
    std::uint64_t v = 0;
    for (int k = 0; k < n; ++k) v |= std::uint64_t(bytes[at + k]) << (8 * k);
    return v;
  }
};

// A range of the file that the loader maps.
struct Range {
  std::uint64_t offset, size;
  // Subtracts instead of adding so nothing overflows. The range {100, 50} contains a 20-byte block
  // at 130 (30 <= 50 and 20 <= 20) but not one at 131.
  bool Contains(std::uint64_t at, std::uint64_t n) const {
    return at >= offset && at - offset <= size && n <= size - (at - offset);
  }
};

constexpr const char* kTruncated = "is truncated or damaged (its headers point past its end)";

bool InspectElf(const Reader& r, std::vector<Range>& loaded, std::string& problem) {
  // e_ident[4] is the class (1 for 32-bit, 2 for 64-bit) and e_ident[5] the data encoding, where 1
  // means little-endian. Inspect has already checked that 16 bytes exist.
  const int cls = r.bytes[4];
  if ((cls != 1 && cls != 2) || r.bytes[5] != 1) {
    problem = "is an ELF file of a kind this show is never built as (not little-endian)";
    return false;
  }
  const bool wide = cls == 2;
  const int word = wide ? 8 : 4;
  // 64 and 52 are the ELF header sizes of the two classes; the field offsets below differ by class
  // for the same reason.
  if (!r.Has(0, wide ? 64 : 52)) {
    problem = kTruncated;
    return false;
  }
  const std::uint64_t phoff = r.U(wide ? 32 : 28, word), shoff = r.U(wide ? 40 : 32, word);
  const std::uint64_t phentsize = r.U(wide ? 54 : 42, 2), phnum = r.U(wide ? 56 : 44, 2);
  const std::uint64_t shentsize = r.U(wide ? 58 : 46, 2), shnum = r.U(wide ? 60 : 48, 2);
  // Entries shorter than a standard program header (56 or 32 bytes) or section header (64 or 40
  // bytes) are refused, so the field reads in the loops stay inside the checked tables. The counts
  // and sizes are 16-bit, so their products cannot overflow. When shnum is 0 the section table is
  // not checked at all.
  if (!r.Has(phoff, phentsize * phnum) || (shnum != 0 && !r.Has(shoff, shentsize * shnum)) ||
      phentsize < (wide ? 56u : 32u) || (shnum != 0 && shentsize < (wide ? 64u : 40u))) {
    problem = kTruncated;
    return false;
  }
  for (std::uint64_t i = 0; i < phnum; ++i) {
    const std::uint64_t h = phoff + i * phentsize;
    const std::uint64_t offset = r.U(h + (wide ? 8 : 4), word);
    const std::uint64_t filesz = r.U(h + (wide ? 32 : 16), word);
    if (!r.Has(offset, filesz)) {
      problem = kTruncated;
      return false;
    }
    // Only PT_LOAD segments count as loaded, and Inspect requires the sender block to lie inside
    // one.
    if (r.U(h, 4) == 1) loaded.push_back({offset, filesz});  // PT_LOAD
  }
  for (std::uint64_t i = 0; i < shnum; ++i) {
    const std::uint64_t h = shoff + i * shentsize;
    const std::uint64_t type = r.U(h + 4, 4);
    const std::uint64_t offset = r.U(h + (wide ? 24 : 16), word);
    const std::uint64_t size = r.U(h + (wide ? 32 : 20), word);
    // SHT_NOBITS sections occupy no bytes in the file, so their offset and size are not held
    // against the file's length.
    if (type != 8 /* SHT_NOBITS */ && !r.Has(offset, size)) {
      problem = kTruncated;
      return false;
    }
  }
  return true;
}

// The 4-byte field at 0x3C gives the offset of the PE signature. The 24 bytes after it are the
// signature plus the 20-byte COFF header, whose field at +20 is the optional header's size. That
// size must be at least 96 bytes and lie wholly inside the file.
bool PeHeaders(const Reader& r, std::uint64_t& pe, std::uint64_t& optional, std::string& problem) {
  if (!r.Has(0x3C, 4)) {
    problem = kTruncated;
    return false;
  }
  pe = r.U(0x3C, 4);
  if (!r.Has(pe, 24) || std::memcmp(&r.bytes[pe], "PE\0\0", 4) != 0) {
    problem = "is not a program (an MZ file without a PE header)";
    return false;
  }
  optional = pe + 24;
  const std::uint64_t optional_size = r.U(pe + 20, 2);
  if (optional_size < 96 || !r.Has(optional, optional_size)) {
    problem = kTruncated;
    return false;
  }
  return true;
}

bool InspectPe(const Reader& r, std::vector<Range>& loaded, std::string& problem) {
  std::uint64_t pe = 0, optional = 0;
  if (!PeHeaders(r, pe, optional, problem)) return false;
  // 0x10B marks PE32 and 0x20B PE32+. The data directories start at 96 or 112 bytes into the
  // optional header, and their count sits at 92 or 108.
  const std::uint64_t magic = r.U(optional, 2);
  if (magic != 0x10B && magic != 0x20B) {
    problem = "is not a program (a PE file without an executable's optional header)";
    return false;
  }
  const std::uint64_t optional_size = r.U(pe + 20, 2);
  // A signature would no longer match the stamped file.
  const std::uint64_t directories = optional + (magic == 0x20B ? 112 : 96);
  const std::uint64_t directory_count = r.U(optional + (magic == 0x20B ? 108 : 92), 4);
  // Directory index 4 is the certificate table, and a nonzero size at its +4 means the file
  // carries a signature. Both the declared count and the optional header's actual size must reach
  // that entry before it is read.
  if (directory_count > 4 && directories + 5 * 8 <= optional + optional_size &&
      r.U(directories + 4 * 8 + 4, 4) != 0) {
    problem = "is signed, and a stamped copy would no longer match its signature";
    return false;
  }
  // The section table follows the optional header, and the COFF count sits at pe+6. Each 40-byte
  // section header holds its raw size at 16 and its file offset at 20.
  const std::uint64_t sections = optional + optional_size, count = r.U(pe + 6, 2);
  if (!r.Has(sections, 40 * count)) {
    problem = kTruncated;
    return false;
  }
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t s = sections + 40 * i;
    const std::uint64_t raw_size = r.U(s + 16, 4), raw_offset = r.U(s + 20, 4);
    if (raw_size != 0 && !r.Has(raw_offset, raw_size)) {
      problem = kTruncated;
      return false;
    }
    // Every section's raw range counts as loaded, including an empty one whose offset was not
    // checked.
    loaded.push_back({raw_offset, raw_size});
  }
  return true;
}

}  // namespace

bool Inspect(const std::vector<std::uint8_t>& bytes, Executable& executable, std::string& problem) {
  const Reader r{bytes};
  std::vector<Range> loaded;
  if (r.Has(0, 16) && std::memcmp(bytes.data(),
                                  "\x7F"
                                  "ELF",
                                  4) == 0) {
    executable.format = Format::kElf;
    if (!InspectElf(r, loaded, problem)) return false;
  } else if (r.Has(0, 64) && bytes[0] == 'M' && bytes[1] == 'Z') {
    executable.format = Format::kPe;
    if (!InspectPe(r, loaded, problem)) return false;
  } else {
    problem = "is not a program (neither a Linux ELF nor a Windows PE executable)";
    return false;
  }

  const std::string_view text = SHOW_SENDER_MARKER;
  const std::vector<std::uint8_t> marker(text.begin(), text.end());
  std::vector<std::size_t> found;
  for (auto at = bytes.begin();
       (at = std::search(at, bytes.end(), marker.begin(), marker.end())) != bytes.end(); ++at) {
    found.push_back(static_cast<std::size_t>(at - bytes.begin()));
  }
  if (found.empty()) {
    problem = "is not a birthday show program (it has no sender block)";
    return false;
  }
  if (found.size() > 1) {
    problem = "has " + std::to_string(found.size()) + " sender blocks where a program has one";
    return false;
  }
  executable.block = found.front();
  // Only the header bytes are checked before VersionOf reads them. The whole kBlockSize must also
  // lie in a loaded range before Read looks at it.
  if (!r.Has(executable.block, show::sender::kHeaderSize)) {
    problem = kTruncated;
    return false;
  }
  if (const std::uint32_t v = show::sender::VersionOf(&bytes[executable.block]);
      v != show::sender::kVersion) {
    problem = "was made by another version of the show (its sender block has version " +
              std::to_string(v) + ", this command writes version " +
              std::to_string(show::sender::kVersion) + ")";
    return false;
  }
  if (!std::any_of(loaded.begin(), loaded.end(), [&](const Range& range) {
        return range.Contains(executable.block, show::sender::kBlockSize);
      })) {
    problem = kTruncated;
    return false;
  }
  if (!show::sender::Read(&bytes[executable.block])) {
    problem = "has a damaged sender block";
    return false;
  }
  return true;
}

std::size_t PeChecksumOffset(const std::vector<std::uint8_t>& bytes) {
  const Reader r{bytes};
  // e_lfanew plus the 4-byte signature and 20-byte COFF header gives the optional header, and
  // CheckSum sits at offset 64 in both PE32 and PE32+.
  return static_cast<std::size_t>(r.U(0x3C, 4) + 24 + 64);
}

std::uint32_t PeChecksum(const std::vector<std::uint8_t>& bytes) {
  const std::size_t skip = PeChecksumOffset(bytes);
  std::uint64_t sum = 0;
  auto byte = [&](std::size_t i) -> std::uint32_t {
    // The four checksum bytes count as zero, and so does the missing partner of an odd final byte.
    return i >= bytes.size() || (i >= skip && i < skip + 4) ? 0 : bytes[i];
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    sum += byte(i) | byte(i + 1) << 8;
    // The carry is folded back after every word: 0xFFFF then 0x0002 gives 0x10001, which folds to
    // 0x0002.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The length is added after the last fold, so the result can exceed 16 bits.
  return static_cast<std::uint32_t>(sum + bytes.size());
}

}  // namespace personalize
