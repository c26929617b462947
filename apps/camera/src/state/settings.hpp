#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "apps/camera/src/state/records.hpp"
#include "apps/camera/src/state/values.hpp"
#include "runtime/persist/document.hpp"

namespace camera {

// The capture settings, folded from the document's "settings" map.
struct CameraSettings {
  PhotoFormat photo_format = PhotoFormat::Jpeg;
  bool grid = true;
  bool level = false;
  bool mirror_front = true;
  bool geotag = false;
  bool hdr = true;
  SelfTimer timer = SelfTimer::Off;
  Facing default_facing = Facing::Back;
  Resolution resolution = Resolution::R12MP;
  // Clips record the microphone. Documents from before the switch have no key: on.
  bool sound = true;
  friend bool operator==(const CameraSettings&, const CameraSettings&) = default;
};

CameraSettings default_settings();

// Never fails: a missing map or key keeps the default, an unknown value gives the first value
// of its enum (off for the timer), and a value of the wrong kind keeps the default.
CameraSettings read_settings(const persist::Document& document);

// All nine keys, creating the map when needed; only for initialising a new document.
std::expected<void, std::string> write_all_settings(persist::Transaction& transaction,
                                                    const persist::Document& document, const CameraSettings& settings);

// The next value each settings command moves to.
Resolution next_resolution(Resolution resolution);   // 12 MP, 4K, 1080p, 720p, 12 MP
PhotoFormat other_photo_format(PhotoFormat format);  // JPEG <-> PNG
Facing next_default_facing(Facing facing);           // back, front, wide, back

// Each settings command: stores the new value in `settings` and returns the record that
// commits it.
CameraAction cycle_resolution(CameraSettings& settings);
CameraAction toggle_photo_format(CameraSettings& settings);
CameraAction set_timer(CameraSettings& settings, SelfTimer timer);
CameraAction toggle_grid(CameraSettings& settings);
CameraAction toggle_level(CameraSettings& settings);
CameraAction toggle_mirror_front(CameraSettings& settings);
CameraAction toggle_geotag(CameraSettings& settings);
CameraAction toggle_hdr(CameraSettings& settings);
CameraAction cycle_default_facing(CameraSettings& settings);
CameraAction toggle_sound(CameraSettings& settings);

// Why an option is listed but cannot be chosen now.
struct Unavailable {
  std::string code;
  std::string message;
  friend bool operator==(const Unavailable&, const Unavailable&) = default;
};

// A persistent value offered to other programs and to the assistant as a ready record.
struct SettingOption {
  std::string identifier;
  std::string title;
  CameraAction record;
  std::optional<Unavailable> unavailable;  // none: can be chosen
  friend bool operator==(const SettingOption&, const SettingOption&) = default;
};

// Resolutions, photo formats, timers, the six switches, then the default lenses; each
// group in its enum's order.
std::vector<SettingOption> settings_options(const CameraSettings& settings);

// "photo-mode" and "video-mode", refused while a recording runs.
std::vector<SettingOption> mode_options(bool recording);

// "lens-back", "lens-front", "lens-wide"; the active one is already selected.
std::vector<SettingOption> lens_options(Facing active);

}  // namespace camera
