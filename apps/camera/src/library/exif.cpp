/*
 * Builds the EXIF metadata for a saved photo and places it in a JPEG. exif_block first cleans its
 * inputs: dates are clamped into what a four-digit year can write, text is reduced to printable
 * ASCII, and positions are dropped or trimmed when out of range. It then adds IFD0, EXIF and
 * optional GPS entries through libexif, with libexif's options unset so only the tags added here
 * appear, and returns the saved TIFF data without its "Exif\0\0" header. jpeg_exif_segment wraps
 * that TIFF data in an APP1 segment and gives the offset to insert it at: after SOI, and after an
 * APP0 if one comes first. A failed allocation in any add_* helper makes the whole block absent
 * rather than partial.
 */
#include "apps/camera/src/library/exif.hpp"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>

#include "runtime/ui/paint/date.hpp"

namespace camera {
namespace {

// The "%04lld" year fields hold four digits, so later times are clamped to this second rather than
// written with a fifth digit.
constexpr std::int64_t kLastExifSecond = 253'402'300'799;  // 9999-12-31 23:59:59
// Fourteen hours in seconds; offsets are clamped to ±14:00, which also keeps the zone text at
// "+HH:MM".
constexpr std::int32_t kMaxOffset = 14 * 3600;
// exif_text cuts text to this many characters.
constexpr std::size_t kMaxExifText = 127;
// Used both as the block's declared order and by every exif_set_* call, so the stored numbers read
// back as written.
constexpr ExifByteOrder kOrder = EXIF_BYTE_ORDER_INTEL;

struct ExifDataFree {
  void operator()(ExifData* data) const { exif_data_unref(data); }
};

// An entry of the given shape, zero-filled, added to the IFD; the IFD holds the reference.
ExifEntry* add_entry(ExifData* data, ExifIfd ifd, ExifTag tag, ExifFormat format, unsigned long components) {
  // The entry and its data come from one allocator; this function's reference to it is dropped
  // once both are made.
  ExifMem* mem = exif_mem_new_default();
  if (mem == nullptr) return nullptr;
  ExifEntry* entry = exif_entry_new_mem(mem);
  // Format size times count; for example three RATIONALs of 8 bytes each give 24 bytes for a
  // degrees-minutes-seconds triple.
  const unsigned long size = exif_format_get_size(format) * components;
  auto* bytes = entry != nullptr ? static_cast<unsigned char*>(exif_mem_alloc(mem, static_cast<ExifLong>(size))) : nullptr;
  exif_mem_unref(mem);
  if (bytes == nullptr) {
    if (entry != nullptr) exif_entry_unref(entry);
    return nullptr;
  }
  entry->data = bytes;
  entry->size = static_cast<unsigned int>(size);
  entry->tag = tag;
  entry->format = format;
  entry->components = components;
  // After adding, the IFD keeps the entry and this function drops its own reference, so the
  // returned pointer lives as long as `data`.
  exif_content_add_entry(data->ifd[ifd], entry);
  exif_entry_unref(entry);
  return entry;
}

// Each returns false when memory ran out; the block is then not written at all.
bool add_ascii(ExifData* data, ExifIfd ifd, ExifTag tag, std::string_view text) {
  // The count includes the terminator, so "N" is stored as 2 components.
  ExifEntry* entry = add_entry(data, ifd, tag, EXIF_FORMAT_ASCII, text.size() + 1);
  if (entry == nullptr) return false;
  std::memcpy(entry->data, text.data(), text.size());  // the last byte stays NUL
  return true;
}

bool add_undefined(ExifData* data, ExifIfd ifd, ExifTag tag, std::string_view bytes) {
  // No terminator is added: "0232" is exactly four bytes.
  ExifEntry* entry = add_entry(data, ifd, tag, EXIF_FORMAT_UNDEFINED, bytes.size());
  if (entry == nullptr) return false;
  std::memcpy(entry->data, bytes.data(), bytes.size());
  return true;
}

bool add_short(ExifData* data, ExifIfd ifd, ExifTag tag, ExifShort value) {
  ExifEntry* entry = add_entry(data, ifd, tag, EXIF_FORMAT_SHORT, 1);
  if (entry == nullptr) return false;
  // Written in kOrder, matching the block's declared order.
  exif_set_short(entry->data, kOrder, value);
  return true;
}

bool add_long(ExifData* data, ExifIfd ifd, ExifTag tag, ExifLong value) {
  ExifEntry* entry = add_entry(data, ifd, tag, EXIF_FORMAT_LONG, 1);
  if (entry == nullptr) return false;
  exif_set_long(entry->data, kOrder, value);
  return true;
}

bool add_byte(ExifData* data, ExifIfd ifd, ExifTag tag, std::initializer_list<std::uint8_t> values) {
  ExifEntry* entry = add_entry(data, ifd, tag, EXIF_FORMAT_BYTE, values.size());
  if (entry == nullptr) return false;
  std::copy(values.begin(), values.end(), entry->data);
  return true;
}

bool add_rationals(ExifData* data, ExifIfd ifd, ExifTag tag, std::initializer_list<ExifRational> values) {
  ExifEntry* entry = add_entry(data, ifd, tag, EXIF_FORMAT_RATIONAL, values.size());
  if (entry == nullptr) return false;
  unsigned char* at = entry->data;
  for (const ExifRational& value : values) {
    exif_set_rational(at, kOrder, value);
    // Moves to the next 8-byte slot for the following rational.
    at += exif_format_get_size(EXIF_FORMAT_RATIONAL);
  }
  return true;
}

// A non-negative value as a rational with the given denominator.
ExifRational rational(double value, ExifLong denominator) {
  // The sign is dropped here; it is carried by the reference tags (N/S, E/W, altitude ref). For
  // example, an altitude of 123.456 with denominator 100 becomes 12346/100, and huge values
  // saturate at the 32-bit maximum.
  const double scaled = std::round(std::fabs(value) * denominator);
  return {static_cast<ExifLong>(std::min(scaled, 4294967295.0)), denominator};
}

// Degrees as whole degrees, whole minutes and seconds to a thousandth.
void dms(double degrees, ExifRational (&out)[3]) {
  const double magnitude = std::fabs(degrees);
  const double whole = std::floor(magnitude);
  // For 48.8583 degrees: whole 48, minutes floor(0.8583 × 60) = 51, seconds (0.8583 − 0.85) × 3600
  // ≈ 29.88, stored as 29880/1000.
  const double minutes = std::floor((magnitude - whole) * 60);
  // The max keeps floating-point rounding from producing a slightly negative second count.
  const double seconds = std::max(0.0, (magnitude - whole - minutes / 60) * 3600);
  out[0] = rational(whole, 1);
  out[1] = rational(minutes, 1);
  out[2] = rational(seconds, 1000);
}

bool add_position(ExifData* data, const GeoPosition& position) {
  constexpr auto gps = EXIF_IFD_GPS;
  ExifRational latitude[3];
  ExifRational longitude[3];
  dms(position.latitude, latitude);
  dms(position.longitude, longitude);
  // The fix's own time, in UTC as the GPS tags have it.
  const auto fixed = std::chrono::duration_cast<std::chrono::seconds>(position.fixed_at.time_since_epoch()).count();
  // Kept between the epoch and kLastExifSecond so the day division never sees a negative count and
  // the year stays four digits.
  const std::int64_t clamped = std::clamp<std::int64_t>(fixed, 0, kLastExifSecond);
  const ui::date::CivilDate day = ui::date::civil_from_days(clamped / 86'400);
  // Seconds into the UTC day; 3723 gives the stamp 1/1, 2/1, 3/1, that is 01:02:03.
  const std::int64_t in_day = clamped % 86'400;
  char date[16];
  std::snprintf(date, sizeof date, "%04lld:%02u:%02u", static_cast<long long>(day.year), day.month, day.day);
  // The && chain stops at the first failed allocation, so no further tags are added after one
  // fails.
  bool ok = add_byte(data, gps, static_cast<ExifTag>(EXIF_TAG_GPS_VERSION_ID), {2, 3, 0, 0}) &&
            add_ascii(data, gps, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE_REF), position.latitude < 0 ? "S" : "N") &&
            add_rationals(data, gps, static_cast<ExifTag>(EXIF_TAG_GPS_LATITUDE),
                          {latitude[0], latitude[1], latitude[2]}) &&
            add_ascii(data, gps, static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE_REF),
                      position.longitude < 0 ? "W" : "E") &&
            add_rationals(data, gps, static_cast<ExifTag>(EXIF_TAG_GPS_LONGITUDE),
                          {longitude[0], longitude[1], longitude[2]}) &&
            add_rationals(data, gps, static_cast<ExifTag>(EXIF_TAG_GPS_TIME_STAMP),
                          {rational(static_cast<double>(in_day / 3600), 1),
                           rational(static_cast<double>(in_day % 3600 / 60), 1),
                           rational(static_cast<double>(in_day % 60), 1)}) &&
            add_ascii(data, gps, static_cast<ExifTag>(EXIF_TAG_GPS_DATE_STAMP), date);
  // Reference byte 1 means below sea level; the magnitude is stored in centimetres.
  if (ok && position.altitude) {
    ok = add_byte(data, gps, static_cast<ExifTag>(EXIF_TAG_GPS_ALTITUDE_REF), {*position.altitude < 0 ? std::uint8_t{1}
                                                                                                        : std::uint8_t{0}}) &&
         add_rationals(data, gps, static_cast<ExifTag>(EXIF_TAG_GPS_ALTITUDE), {rational(*position.altitude, 100)});
  }
  if (ok && position.accuracy) {
    ok = add_rationals(data, gps, static_cast<ExifTag>(EXIF_TAG_GPS_H_POSITIONING_ERROR),
                       {rational(*position.accuracy, 100)});
  }
  return ok;
}

}  // namespace

// tm_gmtoff is seconds east of UTC at that instant, so daylight saving applies; a failed
// conversion gives 0, meaning UTC.
std::int32_t local_utc_offset(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return static_cast<std::int32_t>(std::clamp<long>(local.tm_gmtoff, -kMaxOffset, kMaxOffset));
}

// Only bytes 0x20..0x7E survive, so each byte of a multibyte UTF-8 character is dropped: "  Café
// " becomes "Caf".
std::string exif_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c >= 0x20 && c < 0x7F) out += c;
  }
  const auto first = out.find_first_not_of(' ');
  // An empty or all-space result comes back empty, which exif_block treats as "leave the tag out".
  if (first == std::string::npos) return {};
  out = out.substr(first, out.find_last_not_of(' ') - first + 1);
  if (out.size() > kMaxExifText) out.resize(kMaxExifText);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

ExifDate exif_date(std::chrono::system_clock::time_point at, std::int32_t utc_offset) {
  using namespace std::chrono;
  // The offset is clamped before use, so the zone text and the range checks below both see at most
  // ±14 hours.
  const std::int32_t offset = std::clamp(utc_offset, -kMaxOffset, kMaxOffset);
  const auto since = at.time_since_epoch();
  // In milliseconds: the clock's own unit would overflow converting its extremes.
  const std::int64_t ms = floor<milliseconds>(since).count();
  // Floor division: ms = −1 gives utc = −1 and millis = 999, so millis always ends in 0..999.
  const std::int64_t utc = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  std::int64_t millis = ms - utc * 1000;
  std::int64_t local = 0;
  // The local time is what is written, so that is what must lie within 1970..9999.
  if (utc > kLastExifSecond - offset) {
    local = kLastExifSecond;
    millis = 999;
  } else if (utc < -static_cast<std::int64_t>(offset)) {
    local = 0;
    millis = 0;
  } else {
    local = utc + offset;
  }
  const ui::date::CivilDate day = ui::date::civil_from_days(local / 86'400);
  const std::int64_t in_day = local % 86'400;
  char date_time[32];
  std::snprintf(date_time, sizeof date_time, "%04lld:%02u:%02u %02lld:%02lld:%02lld", static_cast<long long>(day.year),
                day.month, day.day, static_cast<long long>(in_day / 3600), static_cast<long long>(in_day % 3600 / 60),
                static_cast<long long>(in_day % 60));
  // For an offset of −19800 this gives "-05:30".
  const std::int32_t magnitude = std::abs(offset);
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02d:%02d", offset < 0 ? '-' : '+', magnitude / 3600, magnitude % 3600 / 60);
  char sub[8];
  // For 7 ms the result is "007".
  std::snprintf(sub, sizeof sub, "%03lld", static_cast<long long>(std::clamp<std::int64_t>(millis, 0, 999)));
  return {date_time, zone, sub};
}

// A bad latitude or longitude discards the whole position; a bad altitude or accuracy removes only
// that field.
std::optional<GeoPosition> valid_position(const std::optional<GeoPosition>& position) {
  if (!position) return std::nullopt;
  GeoPosition checked = *position;
  if (!std::isfinite(checked.latitude) || !std::isfinite(checked.longitude) || std::fabs(checked.latitude) > 90 ||
      std::fabs(checked.longitude) > 180) {
    return std::nullopt;
  }
  // Higher than any aircraft or deeper than any trench is not a place a photo is taken.
  if (checked.altitude && (!std::isfinite(*checked.altitude) || std::fabs(*checked.altitude) > 100'000)) {
    checked.altitude.reset();
  }
  if (checked.accuracy && (!std::isfinite(*checked.accuracy) || *checked.accuracy < 0 || *checked.accuracy > 1e7)) {
    checked.accuracy.reset();
  }
  return checked;
}

std::optional<std::vector<std::uint8_t>> exif_block(const PhotoDetails& details, std::uint32_t width,
                                                    std::uint32_t height, bool jpeg) {
  std::unique_ptr<ExifData, ExifDataFree> data(exif_data_new());
  if (!data) return std::nullopt;
  ExifData* d = data.get();
  exif_data_set_byte_order(d, kOrder);
  exif_data_set_data_type(d, EXIF_DATA_TYPE_COMPRESSED);
  // We give every tag ourselves: every option of libexif's is off, since each one adds, drops
  // or rewrites tags on its own as the block is saved.
  // The options are bits, and "don't change the maker note" is the highest of them.
  exif_data_unset_option(d, static_cast<ExifDataOption>((EXIF_DATA_OPTION_DONT_CHANGE_MAKER_NOTE << 1) - 1));

  // Without a given offset, the host's offset at the capture instant is used, not its current one.
  const ExifDate date = exif_date(details.taken, details.utc_offset.value_or(local_utc_offset(details.taken)));
  const std::string make = exif_text(details.make);
  const std::string model = exif_text(details.model);
  const std::string software = exif_text(details.software);
  const std::string description = exif_text(details.description);
  constexpr auto ifd0 = EXIF_IFD_0;
  constexpr auto exif = EXIF_IFD_EXIF;
  bool ok = true;
  // The first add assigns directly because ok starts true.
  if (!description.empty()) ok = add_ascii(d, ifd0, EXIF_TAG_IMAGE_DESCRIPTION, description);
  if (!make.empty()) ok = ok && add_ascii(d, ifd0, EXIF_TAG_MAKE, make);
  if (!model.empty()) ok = ok && add_ascii(d, ifd0, EXIF_TAG_MODEL, model);
  // The pixels are stored upright: the viewer turns nothing.
  ok = ok && add_short(d, ifd0, EXIF_TAG_ORIENTATION, 1) &&
       add_rationals(d, ifd0, EXIF_TAG_X_RESOLUTION, {{72, 1}}) &&
       add_rationals(d, ifd0, EXIF_TAG_Y_RESOLUTION, {{72, 1}}) && add_short(d, ifd0, EXIF_TAG_RESOLUTION_UNIT, 2);
  if (!software.empty()) ok = ok && add_ascii(d, ifd0, EXIF_TAG_SOFTWARE, software);
  ok = ok && add_ascii(d, ifd0, EXIF_TAG_DATE_TIME, date.date_time);
  // YCbCrPositioning and, below, ComponentsConfiguration (Y, Cb, Cr in EXIF's numbering) apply
  // only to JPEG output.
  if (jpeg) ok = ok && add_short(d, ifd0, EXIF_TAG_YCBCR_POSITIONING, 1);
  ok = ok && add_undefined(d, exif, EXIF_TAG_EXIF_VERSION, "0232") &&
       add_ascii(d, exif, EXIF_TAG_DATE_TIME_ORIGINAL, date.date_time) &&
       add_ascii(d, exif, EXIF_TAG_DATE_TIME_DIGITIZED, date.date_time) &&
       add_ascii(d, exif, EXIF_TAG_OFFSET_TIME, date.offset) &&
       add_ascii(d, exif, EXIF_TAG_OFFSET_TIME_ORIGINAL, date.offset) &&
       add_ascii(d, exif, EXIF_TAG_OFFSET_TIME_DIGITIZED, date.offset) &&
       add_ascii(d, exif, EXIF_TAG_SUB_SEC_TIME_ORIGINAL, date.subseconds) &&
       add_ascii(d, exif, EXIF_TAG_SUB_SEC_TIME_DIGITIZED, date.subseconds);
  if (jpeg) ok = ok && add_undefined(d, exif, EXIF_TAG_COMPONENTS_CONFIGURATION, std::string_view("\1\2\3\0", 4));
  ok = ok && add_undefined(d, exif, EXIF_TAG_FLASH_PIX_VERSION, "0100") &&
       add_short(d, exif, EXIF_TAG_COLOR_SPACE, 1) && add_long(d, exif, EXIF_TAG_PIXEL_X_DIMENSION, width) &&
       add_long(d, exif, EXIF_TAG_PIXEL_Y_DIMENSION, height);
  // A position that fails validation only leaves out the GPS tags; the rest of the block is still
  // written.
  if (const auto position = valid_position(details.position)) ok = ok && add_position(d, *position);
  if (!ok) return std::nullopt;

  unsigned char* saved = nullptr;
  unsigned int size = 0;
  // The buffer comes from libexif's default allocator, so free releases it; `owned` releases it on
  // every return below.
  exif_data_save_data(d, &saved, &size);
  if (saved == nullptr) return std::nullopt;
  std::unique_ptr<unsigned char, decltype(&std::free)> owned(saved, &std::free);
  // libexif writes the APP1 payload: "Exif\0\0" and then the TIFF data.
  constexpr std::size_t kHeader = 6;
  // Anything no longer than the header plus an 8-byte TIFF header cannot hold the IFDs written
  // above.
  if (size <= kHeader + 8 || std::memcmp(saved, "Exif\0\0", kHeader) != 0) return std::nullopt;
  // The 6-byte header is stripped because jpeg_exif_segment writes its own.
  return std::vector<std::uint8_t>(saved + kHeader, saved + size);
}

std::optional<JpegExifSegment> jpeg_exif_segment(std::span<const std::uint8_t> jpeg,
                                                 std::span<const std::uint8_t> tiff) {
  constexpr std::size_t kMaxSegment = 65'535;
  // A 1000-byte TIFF gives 1008, written as the bytes 0x03 0xF0.
  const std::size_t length = 2 + 6 + tiff.size();  // the length field counts itself
  // Segment lengths are 16-bit, and the input must start with SOI (FF D8).
  if (length > kMaxSegment || jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return std::nullopt;
  std::size_t at = 2;
  // Readers that look for JFIF first still find it; EXIF readers look for APP1 anywhere in
  // the leading application segments.
  if (jpeg[2] == 0xFF && jpeg[3] == 0xE0 && jpeg.size() >= 6) {
    // APP0's big-endian length counts itself but not its marker, hence the +2: a length of 0x0010
    // gives 18 bytes, so insertion happens at offset 20.
    const std::size_t app0 = 2 + (static_cast<std::size_t>(jpeg[4]) << 8 | jpeg[5]);
    // Below 4 the length field would be under 2; a length running past the end means the APP0 is
    // truncated, and both cases are rejected.
    if (app0 < 4 || at + app0 > jpeg.size()) return std::nullopt;
    at += app0;
  }
  // The input JPEG is not changed; the caller inserts `bytes` at `offset`, and `bytes` is 2 +
  // length long.
  JpegExifSegment segment{.offset = at, .bytes = {}};
  segment.bytes.reserve(2 + length);
  const std::uint8_t marker[] = {0xFF, 0xE1, static_cast<std::uint8_t>(length >> 8),
                                 static_cast<std::uint8_t>(length & 0xFF), 'E', 'x', 'i', 'f', 0, 0};
  segment.bytes.insert(segment.bytes.end(), std::begin(marker), std::end(marker));
  segment.bytes.insert(segment.bytes.end(), tiff.begin(), tiff.end());
  return segment;
}

}  // namespace camera
