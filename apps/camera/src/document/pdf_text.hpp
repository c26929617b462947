#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/camera/src/document/pdf_font.hpp"
#include "apps/camera/src/document/recognized_text.hpp"

// The invisible text layer of a page: every recognised word placed over the word in the
// image and stretched to its box, one text line per recognised line, with a real space
// between the words of a line.
namespace camera {

// The recognised words of a page, with their boxes in pixels of the image that was
// recognised: the page's image, turned by deskew_angle when recognition straightened it.
struct PageText {
  std::vector<OcrWord> words;
  std::optional<double> deskew_angle;
};

// Where a width x height image is drawn on the page: its bottom-left corner at (x, y) in
// points, scale points a pixel.
struct ImagePlacement {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double scale = 1;
  double x = 0;
  double y = 0;
};

// The content stream operators of the layer ("BT … ET"), or "" when there is no word on the
// image. Font /F1 is the composite font of pdf_font; codes gives its character codes.
//
// A line gets one font size, from the median top and bottom of its words (a word's box
// depends on its letters, and readers split a line whose words differ in size), and its
// words sit on that bottom. A word whose box lies wholly outside the image is left out,
// one partly outside is cut at the image's edge. Boxes of a straightened page are turned
// back with the page, so that the words lie over the image as it is shown.
std::string text_layer(const PageText& text, const ImagePlacement& placement, pdf_font::CharacterCodes& codes);

}  // namespace camera
