#include "apps/camera/src/state/settings.hpp"

#include "apps/camera/src/state/document_reads.hpp"

namespace camera {

namespace {

std::optional<Unavailable> already_selected(bool selected, std::string_view message) {
  if (!selected) return std::nullopt;
  return Unavailable{"already_selected", std::string(message)};
}

SettingOption switch_option(std::string identifier, bool on, std::string_view what, CameraAction record) {
  return SettingOption{
      .identifier = std::move(identifier),
      .title = std::string(on ? "Turn off " : "Turn on ") + std::string(what),
      .record = std::move(record),
      .unavailable = std::nullopt,
  };
}

std::string text(std::string_view view) { return std::string(view); }

}  // namespace

CameraSettings default_settings() { return CameraSettings{}; }

CameraSettings read_settings(const persist::Document& document) {
  CameraSettings settings = default_settings();
  const auto map = read_map(document, persist::kRoot, "settings");
  if (!map) return settings;

  if (const auto value = read_text(document, *map, "resolution")) {
    settings.resolution = from_document_form<Resolution>(*value).value_or(Resolution::R12MP);
  }
  if (const auto value = read_text(document, *map, "photo_format")) {
    settings.photo_format = from_document_form<PhotoFormat>(*value).value_or(PhotoFormat::Jpeg);
  }
  if (const auto seconds = read_integer(document, *map, "timer")) {
    settings.timer = *seconds == 3 ? SelfTimer::S3 : *seconds == 10 ? SelfTimer::S10 : SelfTimer::Off;
  }
  const std::pair<std::string_view, bool*> switches[] = {
      {"grid", &settings.grid},     {"level", &settings.level}, {"mirror_front", &settings.mirror_front},
      {"geotag", &settings.geotag}, {"hdr", &settings.hdr},     {"sound", &settings.sound},
  };
  for (const auto& [key, field] : switches) {
    if (const auto on = read_bool(document, *map, key)) *field = *on;
  }
  if (const auto value = read_text(document, *map, "default_facing")) {
    settings.default_facing = from_document_form<Facing>(*value).value_or(Facing::Back);
  }
  return settings;
}

std::expected<void, std::string> write_all_settings(persist::Transaction& transaction,
                                                    const persist::Document& document, const CameraSettings& settings) {
  auto map = read_map(document, persist::kRoot, "settings");
  if (!map) {
    auto created = transaction.put_object(persist::kRoot, "settings", persist::ObjType::Map);
    if (!created) return std::unexpected(std::move(created.error()));
    map = *created;
  }
  const std::pair<std::string_view, persist::Scalar> values[] = {
      {"resolution", text(document_form(settings.resolution))},
      {"photo_format", text(document_form(settings.photo_format))},
      {"timer", document_form(settings.timer)},
      {"grid", settings.grid},
      {"level", settings.level},
      {"mirror_front", settings.mirror_front},
      {"geotag", settings.geotag},
      {"hdr", settings.hdr},
      {"default_facing", text(document_form(settings.default_facing))},
  };
  for (const auto& [key, value] : values) {
    if (auto put = transaction.put(*map, key, value); !put) return put;
  }
  return {};
}

Resolution next_resolution(Resolution resolution) {
  switch (resolution) {
    case Resolution::R12MP: return Resolution::R4K;
    case Resolution::R4K: return Resolution::R1080p;
    case Resolution::R1080p: return Resolution::R720p;
    case Resolution::R720p: break;
  }
  return Resolution::R12MP;
}

PhotoFormat other_photo_format(PhotoFormat format) {
  return format == PhotoFormat::Jpeg ? PhotoFormat::Png : PhotoFormat::Jpeg;
}

Facing next_default_facing(Facing facing) {
  switch (facing) {
    case Facing::Back: return Facing::Front;
    case Facing::Front: return Facing::Wide;
    case Facing::Wide: break;
  }
  return Facing::Back;
}

CameraAction cycle_resolution(CameraSettings& settings) {
  settings.resolution = next_resolution(settings.resolution);
  return change::SetResolution{settings.resolution};
}
CameraAction toggle_photo_format(CameraSettings& settings) {
  settings.photo_format = other_photo_format(settings.photo_format);
  return change::SetPhotoFormat{settings.photo_format};
}
CameraAction set_timer(CameraSettings& settings, SelfTimer timer) {
  settings.timer = timer;
  return change::SetTimer{timer};
}
CameraAction toggle_grid(CameraSettings& settings) {
  settings.grid = !settings.grid;
  return change::SetGrid{settings.grid};
}
CameraAction toggle_level(CameraSettings& settings) {
  settings.level = !settings.level;
  return change::SetLevel{settings.level};
}
CameraAction toggle_mirror_front(CameraSettings& settings) {
  settings.mirror_front = !settings.mirror_front;
  return change::SetMirrorFront{settings.mirror_front};
}
CameraAction toggle_geotag(CameraSettings& settings) {
  settings.geotag = !settings.geotag;
  return change::SetGeotag{settings.geotag};
}
CameraAction toggle_hdr(CameraSettings& settings) {
  settings.hdr = !settings.hdr;
  return change::SetHdr{settings.hdr};
}
CameraAction toggle_sound(CameraSettings& settings) {
  settings.sound = !settings.sound;
  return change::SetSound{settings.sound};
}
CameraAction cycle_default_facing(CameraSettings& settings) {
  settings.default_facing = next_default_facing(settings.default_facing);
  return change::SetDefaultFacing{settings.default_facing};
}

std::vector<SettingOption> settings_options(const CameraSettings& settings) {
  std::vector<SettingOption> options;
  for (const Resolution value : all_values<Resolution>()) {
    options.push_back({"resolution-" + text(document_form(value)), "Use " + text(label(value)) + " resolution",
                       change::SetResolution{value},
                       already_selected(value == settings.resolution, "This resolution is already selected")});
  }
  for (const PhotoFormat value : all_values<PhotoFormat>()) {
    options.push_back({"format-" + text(document_form(value)), "Use " + text(label(value)) + " photos",
                       change::SetPhotoFormat{value},
                       already_selected(value == settings.photo_format, "This photo format is already selected")});
  }
  for (const SelfTimer value : all_values<SelfTimer>()) {
    options.push_back({"timer-" + std::to_string(document_form(value)), "Use " + text(label(value)) + " timer",
                       change::SetTimer{value},
                       already_selected(value == settings.timer, "This timer is already selected")});
  }
  options.push_back(switch_option("grid", settings.grid, "composition grid", change::SetGrid{!settings.grid}));
  options.push_back(switch_option("level", settings.level, "level guide", change::SetLevel{!settings.level}));
  options.push_back(switch_option("mirror-front", settings.mirror_front, "front-camera mirroring",
                                  change::SetMirrorFront{!settings.mirror_front}));
  options.push_back(switch_option("geotag", settings.geotag, "photo location", change::SetGeotag{!settings.geotag}));
  options.push_back(switch_option("hdr", settings.hdr, "HDR", change::SetHdr{!settings.hdr}));
  options.push_back(switch_option("sound", settings.sound, "sound", change::SetSound{!settings.sound}));
  for (const Facing value : all_values<Facing>()) {
    options.push_back({"default-lens-" + text(document_form(value)),
                       "Use " + text(label(value)) + " as the default camera", change::SetDefaultFacing{value},
                       already_selected(value == settings.default_facing, "This default camera is already selected")});
  }
  return options;
}

std::vector<SettingOption> mode_options(bool recording) {
  std::vector<SettingOption> options;
  for (const CameraMode value : all_values<CameraMode>()) {
    std::optional<Unavailable> unavailable;
    if (recording) unavailable = Unavailable{"recording_active", "Stop recording before changing mode"};
    options.push_back({text(document_form(value)) + "-mode", "Use " + text(document_form(value)) + " mode",
                       change::SetMode{value}, std::move(unavailable)});
  }
  return options;
}

std::vector<SettingOption> lens_options(Facing active) {
  std::vector<SettingOption> options;
  for (const Facing value : all_values<Facing>()) {
    options.push_back({"lens-" + text(document_form(value)), "Use " + text(label(value)) + " lens",
                       change::SetFacing{value}, already_selected(value == active, "This lens is already selected")});
  }
  return options;
}

}  // namespace camera
