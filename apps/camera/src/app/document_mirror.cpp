/*
 * Keeps DocumentMirror's copies of facing, settings, scan history and recent capture in step with
 * the session's document. refresh re-reads all four, and each change of ours is committed with the
 * session's history before any copy is updated. Failures go to the StatusLine instead of being
 * thrown. While the session is read-only, a capture is kept only in memory and shown in place of
 * the stored one.
 */
#include "apps/camera/src/app/document_mirror.hpp"

#include "apps/camera/src/state/commit.hpp"
#include "apps/camera/src/state/document_reads.hpp"
#include "apps/camera/src/state/history.hpp"

namespace camera {
namespace {

// Cycles Back, Front, Wide, then Back again for switch_facing; the return after the switch covers
// a value outside the three enumerators.
Facing next_facing(Facing facing) {
  switch (facing) {
    case Facing::Back: return Facing::Front;
    case Facing::Front: return Facing::Wide;
    case Facing::Wide: return Facing::Back;
  }
  return Facing::Back;
}

}  // namespace

DocumentMirror::DocumentMirror(std::unique_ptr<DocumentSession> session)
    : session_(session ? std::move(session) : DocumentSession::in_memory()) {}

void DocumentMirror::ensure_initialised(StatusLine& status) {
  if (auto initialised = camera::ensure_initialised(session_->document()); !initialised) {
    status.fail("Couldn't save change: " + initialised.error());
  }
}

void DocumentMirror::refresh(StatusLine& status) {
  const persist::Document& document = session_->document();
  status.update(facing_, read_facing(document));
  status.update(settings_, read_settings(document));
  status.update(scan_history_, read_scan_history(document));
  // A capture held while read-only takes the place of the document's, so each refresh keeps
  // showing it.
  status.update(recent_capture_, unsaved_capture_ ? unsaved_capture_ : read_recent_capture(document));
}

CameraMode DocumentMirror::stored_mode() const { return read_mode(session_->document()); }

bool DocumentMirror::record(const CameraAction& action, StatusLine& status) {
  if (auto committed = commit(session_->document(), session_->history(), action); !committed) {
    status.fail("Couldn't save change: " + committed.error());
    return false;
  }
  return true;
}

void DocumentMirror::record_setting(const command::SetSetting& set, StatusLine& status) {
  const auto change = setting_row(set.key).access->record(set.value);
  // The settings copy is re-read only when a change was made and committed, but
  // follow_default_facing runs in every case, so a default facing that refresh brought in is
  // applied here too.
  if (change && record(*change, status)) settings_ = read_settings(session_->document());
  follow_default_facing(status);
}

void DocumentMirror::switch_facing(StatusLine& status) {
  facing_ = next_facing(facing_);
  record(change::SetFacing{facing_}, status);
}

void DocumentMirror::follow_default_facing(StatusLine& status) {
  // followed_default_ starts empty, so the first call always applies the default; later calls act
  // only when the default itself has changed.
  if (followed_default_ == settings_.default_facing) return;
  followed_default_ = settings_.default_facing;
  use_default_facing(status);
}

void DocumentMirror::use_default_facing(StatusLine& status) {
  if (facing_ == settings_.default_facing) return;
  facing_ = settings_.default_facing;
  // The facing changes in memory before the record, so when the commit fails the lens stays
  // switched and only the status line reports the failure.
  status.changed();
  record(change::SetFacing{facing_}, status);
}

std::expected<void, std::string> DocumentMirror::register_capture(CaptureRecord capture, StatusLine& status) {
  if (session_->read_only_reason()) {
    // The file is in the library; only the document, which cannot be written, misses it.
    unsaved_capture_ = std::move(capture);
    recent_capture_ = unsaved_capture_;
    return {};
  }
  // On a failed commit recent_capture_ keeps its old value, and the caller gets the same text the
  // status line shows.
  auto committed = commit(session_->document(), session_->history(), change::RegisterCapture{std::move(capture)});
  if (!committed) {
    std::string text = "Save failed: " + committed.error();
    status.fail(text);
    return std::unexpected(std::move(text));
  }
  // Read back from the document, since capture was moved into the change.
  recent_capture_ = read_recent_capture(session_->document());
  return {};
}

}  // namespace camera
