#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "apps/camera/src/frame/frame.hpp"
#include "runtime/blobs/blobs.hpp"

// Small pictures of captures for the capture controls, decoded on the worker.
//
// Every failure is "no thumbnail": the control is then drawn without a picture.
namespace camera {

inline constexpr std::uint32_t kThumbnailBoxWidth = 512;
inline constexpr std::uint32_t kThumbnailBoxHeight = 342;
// Larger sources are refused before they are read or decoded.
inline constexpr std::uint64_t kMaxThumbnailSourceBytes = std::uint64_t{64} << 20;
inline constexpr std::uint64_t kMaxThumbnailSourcePixels = 33'554'432;

struct ThumbnailSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ThumbnailSize&, const ThumbnailSize&) = default;
};

// The largest size inside the box with the picture's aspect ratio, each side
// rounded to the nearest pixel and at least 1. Small pictures are enlarged.
// 0 x 0 when a side of either is 0.
ThumbnailSize thumbnail_size(std::uint32_t width, std::uint32_t height, std::uint32_t box_width,
                             std::uint32_t box_height);

// A JPEG or PNG picture fitted into the box as RGBA. The size is checked from
// the header before anything is decoded; JPEGs decode at a reduced DCT scale
// when that is still at least the thumbnail's size.
std::optional<Frame> thumbnail_from_bytes(std::span<const std::uint8_t> encoded,
                                          std::uint32_t box_width = kThumbnailBoxWidth,
                                          std::uint32_t box_height = kThumbnailBoxHeight);

// thumbnail_from_bytes on a regular file of at most 64 MiB.
std::optional<Frame> thumbnail_from_file(const std::filesystem::path& path,
                                         std::uint32_t box_width = kThumbnailBoxWidth,
                                         std::uint32_t box_height = kThumbnailBoxHeight);

// thumbnail_from_bytes on a portable capture's bytes, verified against its hash.
std::optional<Frame> thumbnail_from_media(const blobs::Store& store, std::string_view media_id,
                                          std::uint32_t box_width = kThumbnailBoxWidth,
                                          std::uint32_t box_height = kThumbnailBoxHeight);

// Resamples RGBA pixels to another size: an area average when reducing,
// bilinear when enlarging. Empty when the input does not match its size or a
// size is 0.
std::vector<std::uint8_t> resize_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                      std::uint32_t new_width, std::uint32_t new_height);

}  // namespace camera
