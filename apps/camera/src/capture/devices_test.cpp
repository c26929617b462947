#include "apps/camera/src/capture/devices.hpp"

#include <gtest/gtest.h>
#include <linux/videodev2.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace camera {
namespace {

// A private folder that stands in for /dev.
class FakeDevFolder {
 public:
  FakeDevFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "camera-dev-XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~FakeDevFolder() { std::filesystem::remove_all(dir_); }
  void add(const std::string& name) const { std::ofstream(dir_ / name).put('x'); }
  CameraSource source() const { return CameraSource{.device_dir = dir_}; }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

 private:
  std::filesystem::path dir_;
};

TEST(ListVideoDevices, KeepsVideoDigitNamesInByteOrder) {
  FakeDevFolder dev;
  for (const char* name : {"video2", "video10", "video0", "video1", "video", "video1a", "videoX", "vid3", "xvideo4",
                           "Video5", "video-6", "video 7", "null", "video\xff"}) {
    dev.add(name);
  }
  const std::vector<std::string> expected{dev.path("video0"), dev.path("video1"), dev.path("video10"),
                                          dev.path("video2")};
  EXPECT_EQ(list_video_devices(dev.source()), expected);

  // Facing wide is the third position, which byte order makes video10.
  EXPECT_EQ(choose_device(expected, std::nullopt, Facing::Wide), dev.path("video10"));
}

// A UVC webcam is two nodes: the camera, and its metadata, which sends no pictures and must
// not take a place in the list (the front camera is the second entry).
TEST(ListVideoDevices, OnlyNodesThatCapturePicturesAreCameras) {
  struct Case {
    std::uint32_t capabilities;
    std::uint32_t device_caps;
    bool camera;
  };
  const Case cases[] = {
      {V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE, V4L2_CAP_VIDEO_CAPTURE, true},
      {V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE, V4L2_CAP_META_CAPTURE, false},
      {V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_CAPTURE_MPLANE, V4L2_CAP_VIDEO_CAPTURE_MPLANE, true},
      {V4L2_CAP_DEVICE_CAPS | V4L2_CAP_VIDEO_OUTPUT, V4L2_CAP_VIDEO_OUTPUT, false},
      {V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING, 0, true},  // an old driver: no node's own set
  };
  for (const Case& c : cases) EXPECT_EQ(captures_video(c.capabilities, c.device_caps), c.camera) << c.device_caps;
}

TEST(ListVideoDevices, UnreadableFolderIsEmpty) {
  EXPECT_TRUE(list_video_devices(CameraSource{.device_dir = "/nonexistent/camera-dev"}).empty());
}

TEST(ListCameras, FirstSixteenAndOnlyWithLibrary) {
  FakeDevFolder dev;
  for (int i = 0; i < 20; ++i) dev.add("video" + std::to_string(i));
  const std::vector<std::string> cameras = list_cameras(dev.source(), true);
  ASSERT_EQ(cameras.size(), 16u);
  // Byte order: video0, video1, video10 .. video19, video2, ... video5 is the last of the 16.
  EXPECT_EQ(cameras[2], dev.path("video10"));
  EXPECT_EQ(cameras.back(), dev.path("video5"));
  EXPECT_EQ(list_video_devices(dev.source()).size(), 20u);

  EXPECT_TRUE(list_cameras(dev.source(), false).empty());
}

// Paints and ticks ask for the devices many times a second; the folder is read again only
// when an entry comes or goes.
TEST(DeviceWatch, ListsAgainOnlyWhenTheFolderChanges) {
  FakeDevFolder dev;
  dev.add("video1");
  const DeviceWatch watch(dev.source().device_dir);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(watch.devices(), std::vector<std::string>{dev.path("video1")});
  EXPECT_EQ(watch.listings(), 1u);

  dev.add("video0");
  dev.add("notes");
  EXPECT_EQ(watch.devices(), (std::vector<std::string>{dev.path("video0"), dev.path("video1")}));
  EXPECT_EQ(watch.cameras(true), watch.devices());
  EXPECT_TRUE(watch.cameras(false).empty());
  EXPECT_EQ(watch.listings(), 2u);

  std::filesystem::rename(dev.path("video1"), dev.path("video7"));
  std::filesystem::remove(dev.path("video0"));
  EXPECT_EQ(watch.devices(), std::vector<std::string>{dev.path("video7")});
  EXPECT_EQ(watch.listings(), 3u);

  // A folder that is not there has nothing to watch: it is read on every call, and stays empty.
  const DeviceWatch missing("/nonexistent/camera-dev");
  EXPECT_TRUE(missing.devices().empty());
  EXPECT_TRUE(missing.devices().empty());
  EXPECT_EQ(missing.listings(), 2u);
}

TEST(ChooseDevice, PreferredThenFacingThenFirst) {
  const std::vector<std::string> two{"/dev/video0", "/dev/video1"};
  struct Case {
    std::vector<std::string> devices;
    std::optional<std::string> preferred;
    Facing facing;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {two, "/dev/video1", Facing::Back, "/dev/video1"},
      {two, "/dev/video7", Facing::Front, "/dev/video1"},  // a vanished preferred device is skipped
      {two, std::nullopt, Facing::Front, "/dev/video1"},
      {two, std::nullopt, Facing::Wide, "/dev/video0"},  // beyond the list: the first
      {{"/dev/video3"}, std::nullopt, Facing::Front, "/dev/video3"},
      {{}, "/dev/video0", Facing::Back, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(choose_device(c.devices, c.preferred, c.facing), c.expected)
        << c.preferred.value_or("-") << " facing " << static_cast<int>(c.facing);
  }
}

TEST(V4l2SourceElement, QuotesOnlyPathsTheParserWouldSplit) {
  EXPECT_EQ(v4l2_source_element("/dev/video0"), "v4l2src device=/dev/video0");
  EXPECT_EQ(v4l2_source_element("/tmp/a b/x\"y"), "v4l2src device=\"/tmp/a b/x\\\"y\"");
}

}  // namespace
}  // namespace camera
