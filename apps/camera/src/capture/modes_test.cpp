#include "apps/camera/src/capture/modes.hpp"

#include <gst/gst.h>
#include <gtest/gtest.h>

#include "apps/camera/src/capture/stand_in.hpp"

namespace camera {
namespace {

struct Case {
  const char* caps;
  StreamSize requested;
  StreamPlan expected;
};

constexpr Rate k30{30, 1};

TEST(ChooseStream, PrefersWhatReaches30ThenTheNearestLargerSize) {
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  const std::string uvc_1080p = *webcam_model_caps("uvc-1080p");
  const std::string uvc_4k = *webcam_model_caps("uvc-4k");
  const Case cases[] = {
      // Raw where it reaches 30 (no decode), MJPEG where raw cannot.
      {uvc_1080p.c_str(), {640, 480}, {StreamFormat::Raw, {640, 480}, k30, {640, 480}}},
      {uvc_1080p.c_str(), {1280, 720}, {StreamFormat::Jpeg, {1280, 720}, k30, {1280, 720}}},
      {uvc_1080p.c_str(), {1920, 1080}, {StreamFormat::Jpeg, {1920, 1080}, k30, {1920, 1080}}},
      // Asked for more than it has: its largest size at 30, not the fallback.
      {uvc_1080p.c_str(), {3840, 2160}, {StreamFormat::Jpeg, {1920, 1080}, k30, {1920, 1080}}},
      {uvc_4k.c_str(), {3840, 2160}, {StreamFormat::Jpeg, {3840, 2160}, k30, {3840, 2160}}},
      {uvc_4k.c_str(), {1920, 1080}, {StreamFormat::Jpeg, {1920, 1080}, k30, {1920, 1080}}},
      // Not offered exactly: the nearest larger size at 30, scaled.
      {uvc_4k.c_str(), {960, 540}, {StreamFormat::Jpeg, {1280, 720}, k30, {960, 540}}},
      {"image/jpeg,width=1920,height=1080,framerate=30/1; image/jpeg,width=3840,height=2160,framerate=30/1; "
       "video/x-raw,format=YUY2,width=1280,height=720,framerate=10/1",
       {1280, 720},
       {StreamFormat::Jpeg, {1920, 1080}, k30, {1280, 720}}},
      // Nothing reaches 30 at or above the request, nor between it and 720p: 720p at 30.
      {"video/x-raw,format=YUY2,width=1920,height=1080,framerate=5/1; "
       "image/jpeg,width=1280,height=720,framerate=30/1",
       {1920, 1080},
       {StreamFormat::Jpeg, {1280, 720}, k30, {1280, 720}}},
      // Nothing reaches 30 anywhere: the size asked for at its best rate.
      {"video/x-raw,format=YUY2,width=1920,height=1080,framerate={ 5/1, 15/2 }",
       {1920, 1080},
       {StreamFormat::Raw, {1920, 1080}, Rate{15, 2}, {1920, 1080}}},
      // Smaller than every request: its largest size as it comes.
      {"video/x-raw,format=YUY2,width=640,height=480,framerate=30/1; "
       "video/x-raw,format=YUY2,width=320,height=240,framerate=30/1",
       {1920, 1080},
       {StreamFormat::Raw, {640, 480}, k30, {640, 480}}},
      // A source of any size and rate (videotestsrc) is asked for exactly the size, at its own rate.
      {"video/x-raw,format={ RGBA, YUY2 },width=[1,2147483647],height=[1,2147483647],framerate=[0/1,2147483647/1]; "
       "video/x-bayer,format=rggb,width=[1,2147483647],height=[1,2147483647]",
       {1920, 1080},
       {StreamFormat::Raw, {1920, 1080}, std::nullopt, {1920, 1080}}},
      // A camera offering 60 and 30 is asked for 30; one without a rate is taken as fast.
      {"image/jpeg,width=1920,height=1080,framerate={ 60/1, 30/1 }",
       {1920, 1080},
       {StreamFormat::Jpeg, {1920, 1080}, k30, {1920, 1080}}},
      {"image/jpeg,width=1920,height=1080",
       {1920, 1080},
       {StreamFormat::Jpeg, {1920, 1080}, std::nullopt, {1920, 1080}}},
  };
  for (const Case& c : cases) {
    const auto modes = parse_camera_modes(c.caps);
    const auto plan = choose_stream(modes, c.requested);
    ASSERT_TRUE(plan) << c.caps;
    EXPECT_EQ(*plan, c.expected) << c.caps << " asked " << c.requested.width << "x" << c.requested.height << " got "
                                 << describe(*plan);
  }
}

TEST(ChooseStream, NothingUsableGivesNothing) {
  ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
  for (const char* caps : {"", "ANY", "video/x-h264,width=1920,height=1080,framerate=30/1", "not caps at all"}) {
    EXPECT_FALSE(choose_stream(parse_camera_modes(caps), {1920, 1080})) << caps;
  }
}

TEST(ChooseStream, Describes) {
  EXPECT_EQ(describe({StreamFormat::Jpeg, {1920, 1080}, k30, {1280, 720}}), "MJPEG 1920x1080@30 scaled to 1280x720");
  EXPECT_EQ(describe({StreamFormat::Raw, {640, 480}, Rate{15, 2}, {640, 480}}), "raw 640x480@15/2");
}

}  // namespace
}  // namespace camera
