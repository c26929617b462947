// camera_save_loop: saves one kind of thing over and over through the application's own code,
// and tells on file descriptor 3 what it began and what the code reported done, one line each:
//
//   ready                      set up; the saves start now
//   begin KEY                  a save starts (its key when known in advance)
//   saved KEY [MORE]           the code reported the save done (KEY: capture id, media id,
//                              scan text or PDF hash; MORE: media id, size or status text)
//   failed TEXT                the code reported the save failed, in the words the user sees
//
// The fault tests kill it at random moments and check what is on disk against these lines.
//
// usage: camera_save_loop photo|clip|blob|document|pdf FOLDER [--once] [--tag TAG]
//
// FOLDER is the photo library (photo, clip) or the export folder (pdf); the document and the
// blob store are where HOME and XDG_DATA_HOME put them. --once makes one save and exits.
// CAMERA_FAULT=CALLS:ERRNO:BUDGET[:TIMES] arms failing storage (failing_io.h) under
// CAMERA_FAULT_UNDER once the program is set up: CALLS is write, sync, rename or all, ERRNO is
// ENOSPC or EIO. With --once and an armed fault, the save is followed by a second one with the
// fault lifted, as on a disk that has room again. CAMERA_SYNC_LOG=FILE appends every path synced.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "apps/camera/src/app/camera_app.hpp"
#include "apps/camera/src/app/document_mirror.hpp"
#include "apps/camera/src/document/pdf.hpp"
#include "apps/camera/src/library/portable.hpp"
#include "apps/camera/tests/faults/failing_io.h"
#include "runtime/blobs/blobs.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;

constexpr int kReportFd = 3;

void report(const std::string& line) {
  const std::string text = line + "\n";
  // One write per line: the parent reads whole lines even when this process dies right after.
  (void)!::write(kReportFd, text.data(), text.size());
}

// Arms failing storage as CAMERA_FAULT asks; returns whether it did.
bool arm_fault() {
  const char* spec = std::getenv("CAMERA_FAULT");
  const char* under = std::getenv("CAMERA_FAULT_UNDER");
  if (spec == nullptr || under == nullptr) return false;
  char calls[16] = {};
  char error[16] = {};
  unsigned long long budget = 0;
  unsigned times = 0;
  if (std::sscanf(spec, "%15[a-z]:%15[A-Z]:%llu:%u", calls, error, &budget, &times) < 3) {
    std::fprintf(stderr, "camera_save_loop: bad CAMERA_FAULT %s\n", spec);
    std::exit(2);
  }
  const std::string which = calls;
  const int mask = which == "write"    ? kFailWrites
                   : which == "sync"   ? kFailSyncs
                   : which == "rename" ? kFailRenames
                                       : kFailWrites | kFailSyncs | kFailRenames;
  failing_io_arm(mask, std::string(error) == "EIO" ? EIO : ENOSPC, budget, under, times);
  return true;
}

// Whether to save again. --once makes one save; with a fault armed, a second one follows with
// the fault lifted, as on a disk that has room again.
bool again(bool once, bool faulty, std::uint64_t n) {
  if (!once) return true;
  if (!faulty || n > 0) return false;
  failing_io_disarm();
  return true;
}

// Deterministic filler with some structure, so that compressed files are not tiny.
std::vector<std::uint8_t> filler(std::uint64_t seed, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    bytes[i] = static_cast<std::uint8_t>((i / 7) ^ (x & 0x3f));
  }
  return bytes;
}

void tick_while(CameraApp& app, bool (CameraApp::*busy)() const) {
  while ((app.*busy)()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    app.tick();
  }
}

// What the capture controller reports once a capture's result is in.
void report_capture(CameraApp& app, std::string_view saved_text) {
  const auto status = app.status().value_or("");
  const auto capture = app.recent_capture();
  if (status == saved_text && capture) {
    report("saved " + capture->id + " " + capture->media_id);
  } else {
    report("failed " + status);
  }
}

int photos(const fs::path& library, bool once, std::uint64_t tag) {
  CameraApp app(library, DocumentSession::on_disk());
  app.tick();
  app.handle_command(command::SetCaptureMode{CameraMode::Photo});
  const bool faulty = arm_fault();
  report("ready");
  for (std::uint64_t n = 0;; ++n) {
    // Both formats; the toggle is a committed setting of its own.
    if (n > 0) app.handle_command(next_setting(SettingKey::PhotoFormat, app.settings()));
    // Each run starts on another scene: a photo whose bytes are stored already is not written
    // to the blob store again.
    app.accept_frame(sample_frame(static_cast<std::uint8_t>((tag + n) % 6), 640, 480));
    report("begin");
    app.handle_command(command::Shutter{});
    // The job queue also carries the latest capture's thumbnail: while one is queued the
    // shutter is refused as busy, and a user presses again.
    for (int retry = 0; retry < 5000 && app.status() == "Camera is still saving the previous photo"; ++retry) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      app.tick();
      app.handle_command(command::Shutter{});
    }
    if (app.status() != "Saving photo…") {
      report("failed " + app.status().value_or(""));
    } else {
      tick_while(app, &CameraApp::photo_pending);
      report_capture(app, "Photo saved");
    }
    if (!again(once, faulty, n)) return 0;
  }
}

int clips(const fs::path& library, bool once, std::uint64_t tag) {
  CameraApp app(library, DocumentSession::on_disk());
  app.tick();
  app.handle_command(command::SetCaptureMode{CameraMode::Video});
  app.tick();
  const bool faulty = arm_fault();
  report("ready");
  for (std::uint64_t n = 0;; ++n) {
    app.accept_frame(sample_frame(static_cast<std::uint8_t>((tag + n) % 6), 320, 240));
    report("begin");
    app.handle_command(command::Shutter{});
    if (!app.recording()) {
      report("failed " + app.status().value_or(""));
      if (!again(once, faulty, n)) return 0;
      continue;
    }
    for (std::uint64_t k = 0; k < 6 + (tag + n) % 12; ++k) {
      app.accept_frame(sample_frame(static_cast<std::uint8_t>((tag + n + k) % 6), 320, 240));
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
      app.tick();
    }
    app.handle_command(command::Shutter{});
    if (!app.finalizing()) {
      report("failed " + app.status().value_or(""));
    } else {
      tick_while(app, &CameraApp::finalizing);
      report_capture(app, "Video saved");
    }
    if (!again(once, faulty, n)) return 0;
  }
}

int blob_puts(bool once, std::uint64_t tag) {
  auto store = blobs::Store::open_default(kAppId);
  if (!store) {
    report("failed " + store.error());
    return 1;
  }
  const bool faulty = arm_fault();
  report("ready");
  for (std::uint64_t n = 0;; ++n) {
    // Sizes from one byte to a few MiB; every fifth put repeats an earlier content.
    const std::uint64_t seed = n % 5 == 4 ? tag * 1000 + n / 2 : tag * 1000 + n;
    const std::size_t size = n % 7 == 3 ? 1 : static_cast<std::size_t>((seed * 7919) % (3u << 20)) + 1000;
    const auto bytes = filler(seed, size);
    report("begin " + blobs::hash_hex(bytes));
    if (const auto id = register_portable(*store, bytes)) {
      report("saved " + *id + " " + std::to_string(size));
    } else {
      report("failed couldn't store the blob");
    }
    if (!again(once, faulty, n)) return 0;
  }
}

int document_commits(bool once, std::uint64_t tag) {
  DocumentMirror mirror(DocumentSession::on_disk());
  StatusLine status;
  mirror.ensure_initialised(status);
  const bool faulty = arm_fault();
  report("ready");
  for (std::uint64_t n = 0;; ++n) {
    const std::string raw = "scan-" + std::to_string(tag) + "-" + std::to_string(n);
    report("begin " + raw);
    status.clear();
    if (mirror.record(change::RecordScan{ScanRecord{raw, static_cast<std::int64_t>(n)}}, status)) {
      report("saved " + raw);
    } else {
      report("failed " + status.text.value_or(""));
    }
    if (!again(once, faulty, n)) return 0;
  }
}

// A document of synthetic scans, different for every n.
ScannedDocument pages_for(std::uint64_t n, std::uint64_t count) {
  ScannedDocument document;
  for (std::uint64_t p = 0; p < count; ++p) {
    image::RgbaImage picture;
    picture.width = 420;
    picture.height = 594;
    const auto noise = filler(n * 3 + p, std::size_t{picture.width} * picture.height);
    picture.pixels.resize(noise.size() * 4);
    for (std::size_t i = 0; i < noise.size(); ++i) {
      const auto value = static_cast<std::uint8_t>(160 + (noise[i] & 0x5f));
      picture.pixels[i * 4] = value;
      picture.pixels[i * 4 + 1] = value;
      picture.pixels[i * 4 + 2] = static_cast<std::uint8_t>(value ^ (n & 0xf));
      picture.pixels[i * 4 + 3] = 255;
    }
    DocumentPage page;
    page.crop = {0, 0, picture.width, picture.height};
    page.image = std::make_shared<const image::RgbaImage>(std::move(picture));
    document.pages.push_back(std::move(page));
  }
  return document;
}

int pdf_exports(const fs::path& folder, bool once, std::uint64_t tag) {
  // The save chooser's answer without an extension, as the export flow takes it.
  const fs::path target = pdf_target(folder / "Scanned document");
  // What the export thread builds, made beforehand so that a kill mostly finds the loop writing:
  // three documents in turn, the first of two pages.
  std::vector<std::vector<std::uint8_t>> files;
  for (std::uint64_t n = 0; n < 3; ++n) {
    files.push_back(write_searchable_pdf(export_pages(pages_for(tag * 3 + n, n == 0 ? 2 : 1))));
  }
  const bool faulty = arm_fault();
  report("ready");
  for (std::uint64_t n = 0;; ++n) {
    const auto& bytes = files[n % files.size()];
    report("begin " + blobs::hash_hex(bytes));
    if (auto saved = save_pdf(target, bytes)) {
      report("saved " + blobs::hash_hex(bytes) + " " + saved_status(target));
    } else {
      report("failed " + saved.error());
    }
    if (!again(once, faulty, n)) return 0;
  }
}

}  // namespace
}  // namespace camera

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: camera_save_loop photo|clip|blob|document|pdf FOLDER [--once] [--tag TAG]\n");
    return 2;
  }
  if (const char* log = std::getenv("CAMERA_SYNC_LOG")) {
    failing_io_log_syncs(::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  }
  const std::string mode = argv[1];
  const std::filesystem::path folder = argv[2];
  bool once = false;
  std::uint64_t tag = 0;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--once") once = true;
    if (arg == "--tag" && i + 1 < argc) tag = std::strtoull(argv[++i], nullptr, 10);
  }
  if (mode == "photo") return camera::photos(folder, once, tag);
  if (mode == "clip") return camera::clips(folder, once, tag);
  if (mode == "blob") return camera::blob_puts(once, tag);
  if (mode == "document") return camera::document_commits(once, tag);
  if (mode == "pdf") return camera::pdf_exports(folder, once, tag);
  std::fprintf(stderr, "camera_save_loop: unknown mode %s\n", mode.c_str());
  return 2;
}
