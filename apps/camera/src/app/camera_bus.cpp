/*
 * Serves the camera on the session bus through three interfaces: the desktop's application
 * interface (Activate, Open, ActivateAction), the camera's actions interface (ListActions, Invoke)
 * and the shell's search provider. Each call is turned into catalogue invocations on an
 * ActionSurface. start registers both objects and has the bus thread wake the UI loop whenever
 * something arrives. serve, run on the UI thread, first drains the incoming calls and caller-gone
 * notices, then matches the surface's finished action reports to the calls held in pending_
 * (Invoke) or pending_opens_ (Open). Each invocation made here takes a fresh id from
 * next_invocation, and reports under ids with no held call are dropped.
 */
#include "apps/camera/src/app/camera_bus.hpp"

#include <algorithm>
#include <cstring>
#include <exception>
#include <filesystem>
#include <set>
#include <vector>

#include "apps/camera/src/actions/search_entries.hpp"
#include "apps/camera/src/app/environment.hpp"

namespace camera {
namespace {

using namespace std::chrono_literals;

// Both interfaces live on the application object, and answer tells them apart by interface name.
// Invoke carries the address and payload as text and answers with the outcome as JSON text, either
// at once or later from serve.
constexpr std::string_view kApplicationXml = R"(<node>
  <interface name="org.freedesktop.Application">
    <method name="Activate">
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="Open">
      <arg type="as" name="uris" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
    <method name="ActivateAction">
      <arg type="s" name="action_name" direction="in"/>
      <arg type="av" name="parameter" direction="in"/>
      <arg type="a{sv}" name="platform_data" direction="in"/>
    </method>
  </interface>
  <interface name="so.zuvo.camera.Actions">
    <method name="ListActions">
      <arg type="s" name="catalogue_json" direction="out"/>
    </method>
    <method name="Invoke">
      <arg type="s" name="address" direction="in"/>
      <arg type="s" name="payload_json" direction="in"/>
      <arg type="s" name="outcome_json" direction="out"/>
    </method>
  </interface>
</node>)";

// Result identifiers are search entries' resource ids: GetResultMetas and ActivateResult look them
// up again in the current catalogue, so an entry that disappeared between calls is handled there.
constexpr std::string_view kSearchXml = R"(<node>
  <interface name="org.gnome.Shell.SearchProvider2">
    <method name="GetInitialResultSet">
      <arg type="as" name="terms" direction="in"/>
      <arg type="as" name="results" direction="out"/>
    </method>
    <method name="GetSubsearchResultSet">
      <arg type="as" name="previous_results" direction="in"/>
      <arg type="as" name="terms" direction="in"/>
      <arg type="as" name="results" direction="out"/>
    </method>
    <method name="GetResultMetas">
      <arg type="as" name="identifiers" direction="in"/>
      <arg type="aa{sv}" name="metas" direction="out"/>
    </method>
    <method name="ActivateResult">
      <arg type="s" name="identifier" direction="in"/>
      <arg type="as" name="terms" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="LaunchSearch">
      <arg type="as" name="terms" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
  </interface>
</node>)";

// Text from outside may hold anything: bytes that are not UTF-8 become U+FFFD.
std::string dump(const nlohmann::json& value) {
  // Compact output (no indentation) with ensure_ascii off, so non-ASCII text stays UTF-8 rather
  // than being escaped.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Reads an "as" array whose reference stays with the caller; "&s" only borrows each string, which
// is copied before the caller unrefs the array.
std::vector<std::string> strings_of(GVariant* array) {
  std::vector<std::string> out;
  GVariantIter iter;
  g_variant_iter_init(&iter, array);
  const gchar* text = nullptr;
  while (g_variant_iter_next(&iter, "&s", &text)) out.emplace_back(text);
  return out;
}

// The finished variant is floating, so g_variant_new_tuple in the callers takes it over without an
// extra unref.
GVariant* string_array(const std::vector<std::string>& items) {
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("as"));
  for (const std::string& item : items) g_variant_builder_add(&builder, "s", item.c_str());
  return g_variant_builder_end(&builder);
}

// Any mode but Video maps to the photo-mode action.
actions::ActionAddress reveal(CameraScreen screen) { return {"camera", "open-" + std::string(screen_word(screen))}; }
actions::ActionAddress use_mode(CameraMode mode) {
  return {"camera.capture", mode == CameraMode::Video ? "video-mode" : "photo-mode"};
}

// The one text parameter of a launcher action with a value ("screen", "mode").
std::optional<std::string> text_parameter(GVariant* parameters) {
  // The parameter is "av": exactly one boxed value is accepted, and only when it holds a string.
  // For example, ['scanner'] gives "scanner", while [42] or two values give nullopt. Both
  // references taken here are released before returning.
  if (g_variant_n_children(parameters) != 1) return std::nullopt;
  GVariant* boxed = g_variant_get_child_value(parameters, 0);
  GVariant* value = g_variant_get_variant(boxed);
  g_variant_unref(boxed);
  std::optional<std::string> text;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) text = g_variant_get_string(value, nullptr);
  g_variant_unref(value);
  return text;
}

// The launcher's actions (the .desktop file's, and the two a second start hands over) as
// catalogue actions, in the order they run.
std::expected<std::vector<actions::ActionAddress>, std::string> launcher_action(std::string_view name,
                                                                                GVariant* parameters) {
  // Screen comes before mode, so the mode action runs once the Camera screen is showing.
  if (name == "take-photo") return std::vector{reveal(CameraScreen::Camera), use_mode(CameraMode::Photo)};
  if (name == "record-video") return std::vector{reveal(CameraScreen::Camera), use_mode(CameraMode::Video)};
  if (name == "scan-code") return std::vector{reveal(CameraScreen::Scanner)};
  if (name == "scan-document") return std::vector{reveal(CameraScreen::Documents)};
  // A missing, non-string or unparsable value all give the same error sentence listing the
  // accepted words.
  if (name == "screen") {
    const auto text = text_parameter(parameters);
    const auto screen = text ? parse_screen(*text) : std::nullopt;
    if (!screen) return std::unexpected(std::string("The screen action takes camera, scanner, documents or settings"));
    return std::vector{reveal(*screen)};
  }
  if (name == "mode") {
    const auto text = text_parameter(parameters);
    const auto mode = text ? parse_mode(*text) : std::nullopt;
    if (!mode) return std::unexpected(std::string("The mode action takes photo or video"));
    return std::vector{use_mode(*mode)};
  }
  // The name is quoted up to 64 bytes, in whole characters: the reply must be UTF-8.
  std::string shown(name.substr(0, 64));
  // Cutting at 64 bytes can split a multibyte character; valid_end stops at the first invalid
  // byte, and the resize drops it and everything after. For example, 63 ASCII bytes followed by
  // "é" are cut to 64 bytes, validation stops at 63, and 63 bytes are quoted.
  const gchar* valid_end = nullptr;
  g_utf8_validate(shown.data(), static_cast<gssize>(shown.size()), &valid_end);
  shown.resize(static_cast<std::size_t>(valid_end - shown.data()));
  return std::unexpected("Camera has no action named \"" + shown + "\"");
}

// The local path a file URI names. Another host's file ("file://host/path") is not on this
// computer, whatever path it shares with one that is.
std::expected<std::filesystem::path, std::string> local_file(const std::string& uri) {
  gchar* host = nullptr;
  // Yields null for a URI that is not a usable file URI, and sets host when the URI names one.
  // Only an absent host or "localhost" counts as here. The path is copied before both strings are
  // freed.
  gchar* local = g_filename_from_uri(uri.c_str(), &host, nullptr);
  const bool here = local && (!host || std::string_view(host) == "localhost");
  std::filesystem::path path;
  if (here) path = local;
  g_free(local);
  g_free(host);
  if (!here) return std::unexpected(std::string("Camera opens only files on this computer"));
  return path;
}

const std::string* failure_message(const actions::ActionOutcome& outcome) {
  // Cancelled counts as failure too. The pointer refers into the outcome and is valid only while
  // that outcome lives.
  if (const auto* failed = std::get_if<actions::outcome::Failed>(&outcome)) return &failed->error.message;
  if (const auto* cancelled = std::get_if<actions::outcome::Cancelled>(&outcome)) return &cancelled->message;
  return nullptr;
}

}  // namespace

std::string outcome_text(const actions::ActionOutcome& outcome) { return dump(actions::outcome_json(outcome)); }

std::expected<CameraBus, bus::StartError> CameraBus::start(ui::WakeHandle wake, std::string_view address) {
  // The wake callback runs on the bus thread and only nudges the UI loop; the calls themselves
  // wait in the service until serve takes them.
  auto service =
      bus::Service::start(bus::ServiceConfig{.name = std::string(kBusName),
                                             .objects = {{std::string(kAppObjectPath), std::string(kApplicationXml)},
                                                         {std::string(kSearchObjectPath), std::string(kSearchXml)}},
                                             .thread_name = "camera-bus",
                                             .wake = [wake = std::move(wake)] { wake.wake(); }},
                          address);
  if (!service) return std::unexpected(std::move(service.error()));
  return CameraBus(std::move(*service));
}

actions::InvocationId CameraBus::next_invocation() {
  // The first byte marks the id as made by the bus, and bytes from offset 8 hold the
  // pre-incremented counter in host byte order, so each id made by one bus differs from the
  // others.
  actions::InvocationId id{};
  id[0] = 'b';  // invoked over the bus
  const std::uint64_t number = ++invocations_;
  std::memcpy(id.data() + 8, &number, sizeof number);
  return id;
}

void CameraBus::serve(ActionSurface& app) {
  // Drains everything queued, so calls and departures are handled in the order the service
  // delivered them.
  while (auto incoming = service_.take()) {
    if (auto* gone = std::get_if<bus::CallerGone>(&*incoming)) {
      // Nobody reads these outcomes any more: the work is called off where it can be.
      for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.sender() != gone->sender) {
          ++it;
          continue;
        }
        // The surface is told before the entry goes, so a report that arrives later for this id
        // finds nothing at the lookup below and is dropped.
        app.action_cancelled(it->first);
        it = pending_.erase(it);
      }
      // An opened picture is still shown; only its answer has nobody to go to.
      std::erase_if(pending_opens_, [&](const auto& open) { return open.second.sender() == gone->sender; });
      continue;
    }
    answer(app, std::get<bus::Call>(std::move(*incoming)));
  }
  // Reports are read after the calls are drained, so a call that went pending in this same serve
  // is already held when its report comes in.
  for (auto& [id, outcome] : app.take_action_reports()) {
    if (const auto opened = pending_opens_.find(id); opened != pending_opens_.end()) {
      // The picture was read (with or without a code, as the screen shows), or why not.
      if (const std::string* message = failure_message(outcome)) {
        // A failed or cancelled scan becomes a bus error carrying its message; any other outcome
        // is an empty reply.
        opened->second.fail(kBusErrorFailed, *message);
      } else {
        opened->second.reply();
      }
      pending_opens_.erase(opened);
      continue;
    }
    const auto found = pending_.find(id);
    if (found == pending_.end()) continue;  // not ours, or its caller left
    // The reply carries the same JSON text an immediate Invoke answer would, matching the "(s)"
    // out argument.
    found->second.reply(g_variant_new("(s)", outcome_text(outcome).c_str()));
    pending_.erase(found);
  }
}

void CameraBus::answer(ActionSurface& app, bus::Call call) {
  try {
    // An interface other than the three known ones gets the unknown-method error.
    if (call.interface_name() == kApplicationInterface) return application_call(app, std::move(call));
    if (call.interface_name() == kActionsInterface) return actions_call(app, std::move(call));
    if (call.interface_name() == kSearchInterface) return search_call(app, std::move(call));
    call.fail(bus::kErrorUnknownMethod, "Camera has no such method");
  } catch (const std::exception& error) {
    call.fail(kBusErrorFailed, std::string("Camera could not answer: ") + error.what());
  }
}

void CameraBus::application_call(ActionSurface& app, bus::Call call) {
  const std::string_view method = call.method_name();
  if (method == "Activate") {
    app.raise_window();
    // Activate takes no part in the actions framework: it raises the window and replies with no
    // value.
    return call.reply();
  }
  if (method == "Open") {
    // The first argument is the URI list. Exactly one URI is accepted, and it must name a file on
    // this computer.
    GVariant* uris_value = g_variant_get_child_value(call.parameters(), 0);
    const std::vector<std::string> uris = strings_of(uris_value);
    g_variant_unref(uris_value);
    if (uris.size() != 1) return call.fail(kBusErrorUnsupported, "Camera opens one image at a time");
    const auto path = local_file(uris.front());
    if (!path) return call.fail(kBusErrorUnsupported, path.error());
    // Answered when the picture has been read: a file that cannot be read fails as it does
    // for --read-codes.
    const actions::InvocationId id = next_invocation();
    // A refusal from the surface fails the call at once. Otherwise the window is raised and the
    // call is held until serve sees the report under this id.
    if (auto scanned = app.scan_image_file(*path, id); !scanned) return call.fail(kBusErrorFailed, scanned.error());
    app.raise_window();
    pending_opens_.emplace(id, std::move(call));
    return;
  }
  // ActivateAction
  const gchar* name = nullptr;
  GVariant* parameters = nullptr;
  // The name is borrowed from the call, "@av" hands back a new reference to the parameters
  // (released after parsing) and platform_data is skipped.
  g_variant_get(call.parameters(), "(&s@ava{sv})", &name, &parameters, nullptr);
  const auto steps = launcher_action(name, parameters);
  g_variant_unref(parameters);
  // An unknown action or bad parameter is refused before the window is raised.
  if (!steps) return call.fail(kBusErrorUnsupported, steps.error());
  app.raise_window();
  // Steps run in order and the first failure stops the rest. A pending step does not hold the
  // reply; its later report has no held call and is dropped in serve.
  for (const actions::ActionAddress& step : *steps) {
    const actions::ActionOutcome outcome = app.invoke_action(next_invocation(), step.encode(), std::nullopt);
    if (const std::string* message = failure_message(outcome)) return call.fail(kBusErrorFailed, *message);
  }
  call.reply();
}

void CameraBus::actions_call(ActionSurface& app, bus::Call call) {
  if (call.method_name() == "ListActions") {
    // The catalogue is built fresh for every ListActions call, so it reflects the current state.
    return call.reply(g_variant_new("(s)", dump(app.action_resource().build_json()).c_str()));
  }
  // Invoke
  const gchar* address = nullptr;
  const gchar* payload = nullptr;
  // Both strings are borrowed from the call's parameters; the views built from them are valid only
  // while call is alive.
  g_variant_get(call.parameters(), "(&s&s)", &address, &payload);
  const std::string_view address_text(address);
  const std::string_view payload_text(payload);
  actions::ActionOutcome outcome;
  // An address or payload that is too long is still answered as a normal failed-outcome JSON
  // reply, not as a bus error, and nothing is invoked.
  if (address_text.size() > kMaxAddressBytes) {
    outcome = actions::failed("actions.invalid_address",
                              "The action address is longer than " + std::to_string(kMaxAddressBytes) + " bytes");
  } else if (payload_text.size() > actions::kMaxPayloadBytes) {
    outcome = actions::failed("camera.invalid_payload",
                              "The payload is longer than " + std::to_string(actions::kMaxPayloadBytes) + " bytes");
  } else {
    const actions::InvocationId id = next_invocation();
    // An empty payload means the catalogue's own.
    outcome = app.invoke_action(id, address_text,
                                payload_text.empty() ? std::nullopt : std::optional<std::string_view>(payload_text));
    // Held here; serve replies once the surface reports this id, or drops it if the caller leaves.
    if (std::holds_alternative<actions::outcome::Pending>(outcome)) {
      pending_.emplace(id, std::move(call));
      return;
    }
  }
  call.reply(g_variant_new("(s)", outcome_text(outcome).c_str()));
}

void CameraBus::search_call(ActionSurface& app, bus::Call call) {
  const std::string_view method = call.method_name();
  // Terms are joined with single spaces, so ["red","photo"] becomes "red photo". Text longer than
  // kMaxAddressBytes returns no ids, and at most kMaxSearchPage results come back.
  const auto query = [&](GVariant* terms_value) {
    std::string text;
    for (const std::string& term : strings_of(terms_value)) text += (text.empty() ? "" : " ") + term;
    std::vector<std::string> ids;
    // A search text no entry could match is not worth indexing through.
    if (text.size() > kMaxAddressBytes) return ids;
    for (const ui::SearchResult& result : CameraSearchProvider(app.search_catalog()).query(text, kMaxSearchPage)) {
      ids.push_back(result.resource_id);
    }
    return ids;
  };
  // Returns the first entry with this resource id, as a pointer into the given vector; it stays
  // valid only while that vector is unchanged.
  const auto entry_in = [](std::vector<ui::SearchEntry>& entries, std::string_view id) -> ui::SearchEntry* {
    const auto found = std::ranges::find(entries, id, &ui::SearchEntry::resource_id);
    return found == entries.end() ? nullptr : &*found;
  };

  if (method == "GetInitialResultSet") {
    GVariant* terms = g_variant_get_child_value(call.parameters(), 0);
    const auto ids = query(terms);
    g_variant_unref(terms);
    GVariant* results = string_array(ids);
    return call.reply(g_variant_new_tuple(&results, 1));
  }
  if (method == "GetSubsearchResultSet") {
    GVariant* previous_value = g_variant_get_child_value(call.parameters(), 0);
    GVariant* terms = g_variant_get_child_value(call.parameters(), 1);
    const auto previous = strings_of(previous_value);
    auto ids = query(terms);
    g_variant_unref(previous_value);
    g_variant_unref(terms);
    // A narrower search keeps to what the wider one found.
    const std::set<std::string> before(previous.begin(), previous.end());
    // The order of the new query is kept; ids the earlier search did not return are removed.
    std::erase_if(ids, [&](const std::string& id) { return !before.contains(id); });
    GVariant* results = string_array(ids);
    return call.reply(g_variant_new_tuple(&results, 1));
  }
  if (method == "GetResultMetas") {
    GVariant* ids_value = g_variant_get_child_value(call.parameters(), 0);
    const auto ids = strings_of(ids_value);
    g_variant_unref(ids_value);
    const actions::Resource tree = app.action_resource();
    GVariantBuilder metas;
    g_variant_builder_init(&metas, G_VARIANT_TYPE("aa{sv}"));
    // One themed icon named by the bus name serves every result. It is sent both by name ("gicon")
    // and serialized ("icon"), and released after the loop.
    GIcon* icon = g_themed_icon_new(std::string(kBusName).c_str());
    // A local copy of the entries, so the pointers from entry_in stay valid for the whole loop.
    std::vector<ui::SearchEntry> entries = app.search_catalog()->entries();
    for (const std::string& id : ids) {
      const ui::SearchEntry* entry = entry_in(entries, id);
      if (!entry) continue;  // gone since the search: left out
      // The description says what picking the result does: its first action.
      std::string description;
      std::string_view address = entry->address;
      // An address with or without the prefix is decoded the same way. When decoding or the
      // catalogue lookup fails, the description stays empty.
      if (address.starts_with(ui::kActionAddressPrefix)) address.remove_prefix(ui::kActionAddressPrefix.size());
      if (const auto target = actions::ActionAddress::decode(address)) {
        if (const actions::ActionSpec* spec = tree.find(target->resource, target->action)) description = spec->title();
      }
      GVariantBuilder meta;
      g_variant_builder_init(&meta, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&meta, "{sv}", "id", g_variant_new_string(entry->resource_id.c_str()));
      g_variant_builder_add(&meta, "{sv}", "name", g_variant_new_string(entry->title.c_str()));
      g_variant_builder_add(&meta, "{sv}", "description", g_variant_new_string(description.c_str()));
      g_variant_builder_add(&meta, "{sv}", "gicon", g_variant_new_string(std::string(kBusName).c_str()));
      if (GVariant* serialized = g_icon_serialize(icon)) {
        g_variant_builder_add(&meta, "{sv}", "icon", serialized);
        g_variant_unref(serialized);
      }
      // The finished meta is floating and is taken over by the outer builder.
      g_variant_builder_add_value(&metas, g_variant_builder_end(&meta));
    }
    g_object_unref(icon);
    GVariant* result = g_variant_builder_end(&metas);
    return call.reply(g_variant_new_tuple(&result, 1));
  }
  if (method == "ActivateResult") {
    const gchar* id = nullptr;
    // Only the identifier is read; terms and timestamp are skipped.
    g_variant_get(call.parameters(), "(&sasu)", &id, nullptr, nullptr);
    std::vector<ui::SearchEntry> entries = app.search_catalog()->entries();
    const ui::SearchEntry* entry = entry_in(entries, id);
    if (!entry) return call.fail(kBusErrorFailed, "That search result is no longer offered");
    app.raise_window();
    // Only a failed or cancelled outcome fails the call; a pending one is answered at once without
    // waiting for its report.
    const actions::ActionOutcome outcome = app.invoke_action(next_invocation(), entry->address, std::nullopt);
    if (const std::string* message = failure_message(outcome)) return call.fail(kBusErrorFailed, *message);
    return call.reply();
  }
  // LaunchSearch
  app.raise_window();
  call.reply();
}

}  // namespace camera
