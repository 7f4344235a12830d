#pragma once
// A minimal PNG writer: one IDAT of zlib at level 9, no filters, so the same pixels give the
// same bytes on every run.

#include <cstdint>
#include <vector>

namespace mediagen {

// `pixels` holds width * height * channels bytes, row by row; channels is 3 (RGB) or 4 (RGBA,
// straight alpha). Empty when zlib fails.
std::vector<std::uint8_t> EncodePng(int width, int height, int channels,
                                    const std::vector<std::uint8_t>& pixels);

}  // namespace mediagen
