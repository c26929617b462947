#include "runtime/ui/host/harness.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "runtime/image/image.hpp"
#include "runtime/ui/host/render.hpp"
#include "runtime/ui/paint/painter.hpp"

namespace ui {
namespace {

namespace fs = std::filesystem;

// Fills its whole content with one colour, so a blank frame shows at any pixel.
class FillApp final : public App {
 public:
  std::string_view type_name() const override { return "FillApp"; }
  void paint(Painter& painter) override { painter.fill_rect(content_rect(), Color::rgb(0xFF0000)); }
};

class HarnessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / ("harness-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  static void render(std::uint32_t width, std::uint32_t height, const fs::path& path) {
    FrameHarness harness(State{}, std::make_unique<FillApp>(), width, height, Theme::dark(1.0));
    harness.render_png(path);
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path root_;
};

// A shape spanning a full 32767 pixels comes out of cairo blank; the widest frame that draws
// is one less, and anything the painter cannot fill is refused before any allocation.
TEST_F(HarnessTest, DrawsUpToTheCanvasLimitAndRefusesBeyond) {
  struct Case {
    std::uint32_t width;
    std::uint32_t height;
    bool drawn;
  };
  const Case cases[] = {
      {kMaxCanvasSide, 3, true}, {3, kMaxCanvasSide, true}, {32767, 3, false},
      {3, 32767, false},         {8193, 8192, false},       {1u << 31, 1u << 31, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    const fs::path path = root_ / "shot.png";
    fs::remove(path);
    if (!c.drawn) {
      EXPECT_THROW(render(c.width, c.height, path), ShotError);
      EXPECT_FALSE(fs::exists(path));
      continue;
    }
    render(c.width, c.height, path);
    const std::string bytes = read(path);
    const auto png = image::decode_png(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(png) << png.error();
    ASSERT_EQ(png->width, c.width);
    // The far corner holds the scene's colour, not just the background.
    const std::size_t last = (std::size_t{png->width} * png->height - 1) * 4;
    EXPECT_EQ(png->pixels[last], 255);
    EXPECT_EQ(png->pixels[last + 1], 0);
  }
}

TEST_F(HarnessTest, RefusesAPathItMustNotReplaceAndKeepsAFileItCannotWrite) {
  fs::create_directory(root_ / "folder");
  EXPECT_THROW(render(8, 8, root_ / "folder"), ShotError);
  EXPECT_TRUE(fs::is_directory(root_ / "folder"));
  EXPECT_THROW(render(8, 8, "/dev/null"), ShotError);
  EXPECT_TRUE(fs::is_character_file("/dev/null"));

  std::ofstream(root_ / "kept.png") << "old";
  fs::create_symlink(root_ / "kept.png", root_ / "link.png");
  EXPECT_THROW(render(8, 8, root_ / "link.png"), ShotError);
  EXPECT_TRUE(fs::is_symlink(root_ / "link.png"));
  EXPECT_EQ(read(root_ / "kept.png"), "old");
}

}  // namespace
}  // namespace ui
