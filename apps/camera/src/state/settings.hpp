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

// Every key a new document starts with, creating the map when needed; only for
// initialising a new document.
std::expected<void, std::string> write_all_settings(persist::Transaction& transaction,
                                                    const persist::Document& document, const CameraSettings& settings);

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

// Each setting in table order: a switch as one entry that flips it, any other setting as one
// entry per value, in its enum's order.
std::vector<SettingOption> settings_options(const CameraSettings& settings);

// "photo-mode" and "video-mode", refused while a recording runs.
std::vector<SettingOption> mode_options(bool recording);

// "lens-back", "lens-front", "lens-wide"; the active one is already selected.
std::vector<SettingOption> lens_options(Facing active);

}  // namespace camera
