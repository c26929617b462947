#pragma once

// PNG fixtures of any kind libspng writes, from rows in the file's own layout. Users link
// libspng themselves.

#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace image::testing {

struct RawPng {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t colour_type = 2;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
  std::uint8_t bit_depth = 8;
  bool interlaced = false;
  std::vector<std::uint8_t> rows;     // packed rows as the file holds them, without filter bytes
  std::vector<std::uint8_t> palette;  // RGB triples, for colour type 3
  bool transparent_colour = false;    // a tRNS chunk: the first palette entry, or grey/RGB 0
};

inline std::vector<std::uint8_t> encode_raw_png(const RawPng& png) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{png.width,
                 png.height,
                 png.bit_depth,
                 png.colour_type,
                 0,
                 0,
                 static_cast<std::uint8_t>(png.interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE)};
  spng_set_ihdr(ctx, &ihdr);
  if (!png.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<std::uint32_t>(png.palette.size() / 3);
    for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
      plte.entries[i] = {png.palette[i * 3], png.palette[i * 3 + 1], png.palette[i * 3 + 2], 0};
    }
    spng_set_plte(ctx, &plte);
  }
  if (png.transparent_colour) {
    spng_trns trns{};
    if (png.colour_type == 3) {
      trns.n_type3_entries = 1;
      trns.type3_alpha[0] = 0;
    }
    spng_set_trns(ctx, &trns);
  }
  std::vector<std::uint8_t> out;
  if (spng_encode_image(ctx, png.rows.data(), png.rows.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
    std::size_t size = 0;
    int error = 0;
    auto* data = static_cast<std::uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
    if (data) out.assign(data, data + size);
    std::free(data);
  }
  spng_ctx_free(ctx);
  return out;
}

}  // namespace image::testing
