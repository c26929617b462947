#pragma once

// The EXIF block every photo carries: when it was taken (local time with its offset from
// UTC), which camera took it, its size, and where, when a position is known. Photo managers
// sort and group by these; without them they fall back to the file's time, which a copy or
// a sync changes.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace camera {

// A position from the desktop's location service.
struct GeoPosition {
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
  std::optional<double> altitude;  // metres above sea level
  std::optional<double> accuracy;  // metres, the radius the position is good to
  std::chrono::system_clock::time_point fixed_at;  // when the service measured it
};

// What a photo's metadata is made of, besides its size, gathered when the shutter fires.
struct PhotoDetails {
  std::chrono::system_clock::time_point taken = std::chrono::system_clock::now();
  // Seconds east of UTC of the local time at `taken`; nothing means the system's zone.
  std::optional<std::int32_t> utc_offset;
  std::string make;   // the V4L2 driver, or a stand-in's name
  std::string model;  // the V4L2 card name
  std::string software;
  std::optional<GeoPosition> position;
  // What was done to the picture beyond taking it ("HDR: merged 6 frames"); empty for a
  // plain photo.
  std::string description = {};
};

// The local zone's offset from UTC at that time, in seconds east.
std::int32_t local_utc_offset(std::chrono::system_clock::time_point at);

// Text fit for an EXIF ASCII field: printable ASCII only (control characters and anything
// outside ASCII dropped), surrounding spaces trimmed, at most 127 bytes.
std::string exif_text(std::string_view text);

// "YYYY:MM:DD HH:MM:SS" of the local time and "+HH:MM" of its offset, the time clamped to
// the years EXIF can write (1970 to 9999) and the offset to ±14 hours.
struct ExifDate {
  std::string date_time;
  std::string offset;
  std::string subseconds;  // milliseconds, three digits
};
ExifDate exif_date(std::chrono::system_clock::time_point at, std::int32_t utc_offset);

// The position when it can be written: finite, latitude within ±90 and longitude within
// ±180 degrees; a doubtful altitude or accuracy is dropped on its own.
std::optional<GeoPosition> valid_position(const std::optional<GeoPosition>& position);

// The EXIF block as TIFF data (byte order mark first): the content of a PNG eXIf chunk,
// and of a JPEG APP1 segment after its "Exif\0\0". Nothing if it could not be built.
std::optional<std::vector<std::uint8_t>> exif_block(const PhotoDetails& details, std::uint32_t width,
                                                    std::uint32_t height, bool jpeg);

// An APP1 segment holding the block, and where it goes in the JPEG: after the SOI marker
// and the JFIF APP0 segment when there is one. The photo is written around it, so a 4K
// JPEG of several megabytes is never copied for its few hundred bytes of metadata.
// Nothing when the JPEG does not start as expected or the block does not fit in one segment.
struct JpegExifSegment {
  std::size_t offset = 0;  // the segment goes before jpeg[offset]
  std::vector<std::uint8_t> bytes;
  // The JPEG with the segment in place, as the pieces of a file to write in order.
  std::array<std::span<const std::uint8_t>, 3> around(std::span<const std::uint8_t> jpeg) const {
    return {jpeg.first(offset), bytes, jpeg.subspan(offset)};
  }
};
std::optional<JpegExifSegment> jpeg_exif_segment(std::span<const std::uint8_t> jpeg,
                                                 std::span<const std::uint8_t> tiff);

}  // namespace camera
