// The document controller with its real threads: tasks and exports run where they will in
// the application, and only the recogniser, the clipboard and the picker are stood in for.

#include "apps/camera/src/app/document_controller.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "runtime/test_support/sane.hpp"
#include "runtime/test_support/scoped_env.hpp"

namespace camera {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The code of a failed outcome; empty for any other.
std::string failure_code(const std::optional<Outcome>& outcome) {
  const auto* failure = outcome ? std::get_if<actions::outcome::Failed>(&*outcome) : nullptr;
  return failure ? failure->error.code : std::string();
}

ocr::OcrOutput three_words(std::optional<double> angle) {
  ocr::OcrOutput out;
  out.deskew_angle = angle;
  out.recognized.language = "eng";
  for (const char* word : {"one", "two", "three"}) out.recognized.words.push_back({.text = word});
  return out;
}

class DocumentControllerTest : public ::testing::Test {
 protected:
  DocumentServices services() {
    return DocumentServices{
        .list_scanners = runtime::devices::scanners,
        .scan = scan,
        .recognize = [this](const image::RgbaImage&,
                            std::string_view code) -> std::expected<ocr::OcrOutput, ocr::OcrError> {
          // Held until the test lets it finish, so the locked state can be looked at.
          while (!release_recognition) std::this_thread::sleep_for(1ms);
          if (recognition_throws) throw std::runtime_error("the recogniser crashed");
          if (recognition_fails) return std::unexpected(ocr::OcrError{ocr::OcrErrorKind::EngineMissing, "gone"});
          last_code = std::string(code);
          return three_words(-1.5);
        },
        .copy = [this](std::string_view text) -> std::expected<void, std::string> {
          copied = std::string(text);
          return {};
        },
        .pick =
            [this](ui::PickRequest request) {
              picked_title = request.title();
              return ui::PendingPick::finished(pick_outcome);
            },
        .wake = {},
    };
  }

  // Runs the update cycle's steps until the controller is idle.
  void settle(DocumentController& documents) {
    ASSERT_TRUE(test_support::wait_until(
        [&] { return !documents.busy() && !documents.exporting() && !documents.looking_for_scanners(); },
        [&] {
          documents.poll_task(status);
          documents.poll_export(status);
        }));
  }

  BatchScanner scan = scan_with_service;
  std::atomic<bool> release_recognition = true;
  std::atomic<bool> recognition_throws = false;
  std::atomic<bool> recognition_fails = false;
  std::string last_code;
  std::string copied;
  std::string picked_title;
  ui::PickOutcome pick_outcome = ui::PickCancelled{};
  StatusLine status;
  test_support::ScratchDir scratch{"documents"};
};

TEST_F(DocumentControllerTest, RecognitionRunsOnItsThreadWhileThePagesAreLocked) {
  DocumentController documents(true, services());
  EXPECT_EQ(documents.capture_page(status), completed());  // the sample scanner answers at once
  documents.capture_page(status);
  EXPECT_EQ(status.text, "Page 2 captured");
  documents.choose_setting(ScanSetting::Language, 1, status);

  release_recognition = false;
  EXPECT_EQ(documents.recognize_selected(status), pending());
  EXPECT_TRUE(documents.busy());
  EXPECT_EQ(documents.task_kind(), DocumentController::TaskKind::Recognition);
  // Locked: nothing changes the page list, no second task starts.
  documents.remove(status);
  documents.move(false, status);
  EXPECT_EQ(failure_code(documents.capture_page(status)), "document_busy");
  EXPECT_EQ(failure_code(documents.recognize_selected(status)), "camera.document_ocr_failed");
  documents.begin_crop(status);
  EXPECT_EQ(documents.document().pages.size(), 2u);
  EXPECT_EQ(documents.document().selected, 1u);
  EXPECT_FALSE(documents.model().crop_open());

  release_recognition = true;
  settle(documents);
  EXPECT_EQ(last_code, "deu");
  EXPECT_EQ(status.text, "Recognized 3 words \u00B7 Straightened 1.5\u00B0");
  EXPECT_EQ(documents.task_kind(), DocumentController::TaskKind::None);
  ASSERT_TRUE(documents.document().pages[1].recognized);
  EXPECT_EQ(documents.take_task_outcome(), completed());

  documents.copy_text(status);
  EXPECT_EQ(copied, "one two three");
  EXPECT_EQ(status.text, "Recognized text copied");
}

TEST_F(DocumentControllerTest, AFailedOrDeadTaskLeavesThePageAsItWas) {
  DocumentController documents(true, services());
  documents.capture_page(status);
  documents.recognize_selected(status);
  settle(documents);
  ASSERT_TRUE(documents.document().pages[0].recognized);

  recognition_fails = true;
  documents.recognize_selected(status);
  settle(documents);
  EXPECT_EQ(status.text, std::string(ocr::ocr_error_message({ocr::OcrErrorKind::EngineMissing, "gone"})));
  EXPECT_EQ(failure_code(documents.take_task_outcome()), "camera.document_ocr_failed");
  EXPECT_EQ(documents.document().pages[0].recognized->words.size(), 3u);  // the earlier text stays

  // A thread that ends without a word: the busy state ends and the user is told.
  recognition_fails = false;
  recognition_throws = true;
  documents.recognize_selected(status);
  settle(documents);
  EXPECT_EQ(status.text, "Document processing stopped unexpectedly");
  EXPECT_EQ(failure_code(documents.take_task_outcome()), "camera.document_worker_stopped");
  EXPECT_FALSE(documents.busy());
  EXPECT_EQ(documents.document().pages.size(), 1u);
}

TEST_F(DocumentControllerTest, ExportWritesTheChosenFileOffTheUiThread) {
  DocumentController documents(true, services());
  // Nothing to save yet.
  EXPECT_EQ(failure_code(documents.begin_export({}, status)), "camera.document_export_failed");
  EXPECT_TRUE(picked_title.empty());
  documents.capture_page(status);
  documents.capture_page(status);

  // A path without an extension gets ".pdf"; an existing file is replaced whole.
  std::ofstream(scratch / "report.pdf") << "old contents that are longer than nothing";
  pick_outcome = ui::Picked{scratch / "report"};
  documents.begin_export({}, status);
  EXPECT_EQ(picked_title, "Save scanned document");
  settle(documents);
  EXPECT_EQ(status.text, "Saved report.pdf");
  EXPECT_EQ(documents.take_export_outcome(), completed());
  std::ifstream in(scratch / "report.pdf", std::ios::binary);
  const std::string pdf{std::istreambuf_iterator<char>(in), {}};
  EXPECT_TRUE(pdf.starts_with("%PDF-1.7"));
  EXPECT_NE(pdf.find("/Count 2"), std::string::npos);

  // A folder that cannot hold the file: the failure is said, nothing is left behind.
  std::ofstream(scratch / "not-a-folder") << "x";
  pick_outcome = ui::Picked{scratch / "not-a-folder" / "out.pdf"};
  documents.begin_export({}, status);
  settle(documents);
  EXPECT_TRUE(status.text->starts_with("Could not save document: ")) << *status.text;
  const auto export_failed = documents.take_export_outcome();
  ASSERT_TRUE(export_failed && std::holds_alternative<actions::outcome::Failed>(*export_failed));
  EXPECT_EQ(std::get<actions::outcome::Failed>(*export_failed).error,
            (actions::ActionError{"camera.document_export_failed", *status.text}));

  // Cancelled: nothing is said.
  status.clear();
  pick_outcome = ui::PickCancelled{};
  documents.begin_export({}, status);
  settle(documents);
  EXPECT_FALSE(status.text);
  EXPECT_EQ(documents.take_export_outcome(), cancelled("document export cancelled"));
}

TEST_F(DocumentControllerTest, PagesComeFromARealScannerOnTheCaptureThread) {
  test_support::use_sane_test_backend();
  DocumentController documents(false, services());
  documents.capture_page(status);
  EXPECT_EQ(status.text, "Connect a document scanner to begin");  // nobody has looked yet

  documents.look_for_scanners();
  settle(documents);
  ASSERT_FALSE(documents.scanners().scanners().empty());
  documents.choose_setting(ScanSetting::Resolution, 0, status);  // 150 DPI
  documents.capture_page(status);
  EXPECT_EQ(documents.task_kind(), DocumentController::TaskKind::Capture);
  settle(documents);
  EXPECT_EQ(status.text, "Page 1 captured");
  ASSERT_EQ(documents.document().pages.size(), 1u);
  // An A4 sheet at 150 DPI, within the test scanner's reach.
  EXPECT_GT(documents.document().pages[0].image->width, 400u);
}

// One press with the feeder takes the test scanner's ten sheets, each page joining the
// document as it comes, while the document stays locked.
TEST_F(DocumentControllerTest, FeederPressTakesTheWholeStack) {
  test_support::use_sane_test_backend();
  DocumentController documents(false, services());
  documents.look_for_scanners();
  settle(documents);
  documents.choose_setting(ScanSetting::Resolution, 0, status);
  documents.choose_setting(ScanSetting::Source, 1, status);  // Feeder
  documents.capture_page(status);
  settle(documents);
  EXPECT_EQ(status.text, "Scanned 10 pages");
  EXPECT_EQ(documents.document().pages.size(), 10u);
  EXPECT_EQ(documents.take_task_outcome(), completed());
}

// A jam on the third sheet stops the batch with the jam's message; the two pages before it stay.
TEST_F(DocumentControllerTest, JamMidBatchKeepsThePagesScanned) {
  std::atomic<int> released = 0;
  scan = [&](std::string_view, ScanOptions, const std::function<bool(runtime::devices::PagePixels)>& on_page) {
    runtime::devices::BatchEnd end;
    for (; end.pages < 2; ++end.pages) {
      while (released <= static_cast<int>(end.pages)) std::this_thread::sleep_for(1ms);
      if (!on_page({4, 4, false, std::vector<std::uint8_t>(16, 200)})) return end;
    }
    end.error = {runtime::devices::ScanError::Kind::Jammed,
                 "scanning on fake failed: paper jam in the document feeder"};
    return end;
  };
  test_support::use_sane_test_backend();  // for the list of scanners
  DocumentController documents(false, services());
  documents.look_for_scanners();
  settle(documents);
  documents.choose_setting(ScanSetting::Source, 2, status);  // Duplex feeder
  documents.capture_page(status);
  // The first page is in the document while the second is still being scanned.
  released = 1;
  ASSERT_TRUE(test_support::wait_until([&] { return documents.document().pages.size() == 1; },
                                       [&] { documents.poll_task(status); }));
  EXPECT_TRUE(documents.busy());
  EXPECT_EQ(status.text, "Page 1 captured");
  released = 2;
  settle(documents);
  EXPECT_EQ(status.text, "Clear the scanner's paper jam, then try this page again.");
  EXPECT_EQ(documents.document().pages.size(), 2u);
  EXPECT_EQ(failure_code(documents.take_task_outcome()), "camera.document_capture_failed");
}

}  // namespace
}  // namespace camera
