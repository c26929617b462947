#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "apps/camera/src/app/command.hpp"
#include "apps/camera/src/app/document_session.hpp"
#include "apps/camera/src/app/status_line.hpp"
#include "apps/camera/src/state/records.hpp"
#include "apps/camera/src/state/settings.hpp"
#include "apps/camera/src/state/values.hpp"

namespace camera {

// The camera document and the record's mirror of it. The document is the authority: the
// mirror is re-read on every tick, so changes other programs merge into it show up without a
// restart; every change of ours is recorded through the document first.
class DocumentMirror {
 public:
  explicit DocumentMirror(std::unique_ptr<DocumentSession> session);

  // Gives a new document its defaults; a failure is reported on the status line.
  void ensure_initialised(StatusLine& status);
  // Re-reads facing, settings, scan history and recent capture.
  void refresh(StatusLine& status);

  // Commits a record made by this program; a refusal becomes the status line.
  bool record(const CameraAction& action, StatusLine& status);
  // Records the setting's new value, then re-reads the settings; a value of another
  // setting's kind records nothing.
  void record_setting(const command::SetSetting& set, StatusLine& status);
  // "Save failed: …" when the document refuses the capture: the error and the status line.
  std::expected<void, std::string> register_capture(CaptureRecord capture, StatusLine& status);

  // The document's own mode, before any override of the environment.
  CameraMode stored_mode() const;
  Facing facing() const { return facing_; }
  void switch_facing(StatusLine& status);
  // The default lens becomes the active one at the first call and whenever the default
  // changes (from Settings, an action or another program); choosing a lens in between
  // leaves the default alone.
  void follow_default_facing(StatusLine& status);
  // The default lens becomes the active one now.
  void use_default_facing(StatusLine& status);
  const CameraSettings& settings() const { return settings_; }
  const std::vector<ScanRecord>& scan_history() const { return scan_history_; }
  const std::optional<CaptureRecord>& recent_capture() const { return recent_capture_; }
  DocumentSession& session() { return *session_; }

 private:
  std::unique_ptr<DocumentSession> session_;
  Facing facing_ = Facing::Back;
  CameraSettings settings_ = default_settings();
  std::vector<ScanRecord> scan_history_;
  std::optional<CaptureRecord> recent_capture_;
  // The latest capture of this run, while the document is read-only and cannot hold it.
  std::optional<CaptureRecord> unsaved_capture_;
  std::optional<Facing> followed_default_;
};

}  // namespace camera
