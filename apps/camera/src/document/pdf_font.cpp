#include "apps/camera/src/document/pdf_font.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "apps/camera/src/document/recognized_text.hpp"

namespace camera::pdf_font {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr std::size_t kMaxCodes = 0xFFFF;

// Big-endian writer for the font's tables.
struct Bytes {
  std::vector<std::uint8_t> data;
  void u16(std::uint32_t v) {
    data.push_back(static_cast<std::uint8_t>(v >> 8));
    data.push_back(static_cast<std::uint8_t>(v));
  }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void zeros(std::size_t n) { data.insert(data.end(), n, 0); }
};

std::uint32_t checksum(const std::vector<std::uint8_t>& table) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < table.size(); i += 4) {
    std::uint32_t word = 0;
    for (std::size_t j = 0; j < 4; ++j) word = (word << 8) | (i + j < table.size() ? table[i + j] : 0);
    sum += word;
  }
  return sum;
}

constexpr std::uint32_t kUnitsPerEm = 1000;
constexpr std::uint32_t kAdvanceUnits = 500;
constexpr std::uint32_t kGlyphs = 2;

std::vector<std::uint8_t> head_table() {
  Bytes t;
  t.u32(0x00010000);  // version
  t.u32(0x00010000);  // font revision
  t.u32(0);           // checksum adjustment, set once the file is complete
  t.u32(0x5F0F3CF5);  // magic number
  t.u16(0x000B);      // baseline and left side bearing at 0, integer scaling
  t.u16(kUnitsPerEm);
  t.zeros(16);  // created and modified
  t.u16(0);     // bounding box: x min, y min, x max, y max
  t.u16(0);
  t.u16(kAdvanceUnits);
  t.u16(kUnitsPerEm);
  t.u16(0);  // style
  t.u16(8);  // smallest readable size in pixels
  t.u16(2);  // direction hint: left to right
  t.u16(0);  // short offsets in loca
  t.u16(0);  // glyph data format
  return t.data;
}

std::vector<std::uint8_t> hhea_table() {
  Bytes t;
  t.u32(0x00010000);
  t.u16(kUnitsPerEm);  // ascender
  t.u16(0);            // descender
  t.u16(0);            // line gap
  t.u16(kAdvanceUnits);
  t.zeros(6);  // side bearings and extent
  t.u16(1);    // caret slope: upright
  t.u16(0);
  t.zeros(2 + 8 + 2);  // caret offset, reserved, metric data format
  t.u16(kGlyphs);      // horizontal metrics
  return t.data;
}

std::vector<std::uint8_t> maxp_table() {
  Bytes t;
  t.u32(0x00010000);
  t.u16(kGlyphs);
  t.zeros(8);  // points and contours, simple and composite
  t.u16(2);    // zones
  t.zeros(16);
  return t.data;
}

std::vector<std::uint8_t> hmtx_table() {
  Bytes t;
  for (std::uint32_t i = 0; i < kGlyphs; ++i) {
    t.u16(kAdvanceUnits);
    t.u16(0);
  }
  return t.data;
}

// Empty glyphs have no data: every offset is 0.
std::vector<std::uint8_t> loca_table() { return std::vector<std::uint8_t>((kGlyphs + 1) * 2, 0); }

// Windows Unicode, format 4 with the closing segment only: no character maps to a glyph
// through it; PDF readers reach the glyph through CIDToGIDMap.
std::vector<std::uint8_t> cmap_table() {
  Bytes t;
  t.u16(0);
  t.u16(1);
  t.u16(3);
  t.u16(1);
  t.u32(12);
  t.u16(4);       // format
  t.u16(24);      // length
  t.u16(0);       // language
  t.u16(2);       // segment count x 2
  t.u16(2);       // search range
  t.u16(0);       // entry selector
  t.u16(0);       // range shift
  t.u16(0xFFFF);  // end code
  t.u16(0);       // reserved
  t.u16(0xFFFF);  // start code
  t.u16(1);       // delta
  t.u16(0);       // range offset
  return t.data;
}

std::vector<std::uint8_t> name_table() {
  Bytes t;
  t.u16(0);
  t.u16(0);
  t.u16(6);
  return t.data;
}

std::vector<std::uint8_t> post_table() {
  Bytes t;
  t.u32(0x00030000);  // no glyph names
  t.zeros(8);         // italic angle, underline
  t.u32(1);           // fixed pitch
  t.zeros(16);
  return t.data;
}

void hex4(std::string& out, std::uint32_t v) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04X", v & 0xFFFF);
  out += buffer;
}

}  // namespace

std::uint16_t CharacterCodes::code(char32_t character) {
  if (const auto found = codes_.find(character); found != codes_.end()) return found->second;
  // The last code is kept for U+FFFD, so that it can stand for whatever no longer fits.
  if (characters_.size() + 1 >= kMaxCodes && character != kReplacement) return code(kReplacement);
  characters_.push_back(character);
  const auto code = static_cast<std::uint16_t>(characters_.size());
  codes_.emplace(character, code);
  return code;
}

std::string hex_codes(std::string_view utf8, CharacterCodes& codes, std::size_t& count) {
  std::string out = "<";
  count = 0;
  while (!utf8.empty()) {
    hex4(out, codes.code(take_code_point(utf8)));
    ++count;
  }
  out += '>';
  return out;
}

std::vector<std::uint8_t> glyphless_truetype() {
  struct Table {
    const char* tag;
    std::vector<std::uint8_t> data;
  };
  // In tag order, as the table directory lists them.
  std::array<Table, 9> tables{{{"cmap", cmap_table()},
                               {"glyf", {}},
                               {"head", head_table()},
                               {"hhea", hhea_table()},
                               {"hmtx", hmtx_table()},
                               {"loca", loca_table()},
                               {"maxp", maxp_table()},
                               {"name", name_table()},
                               {"post", post_table()}}};
  Bytes font;
  font.u32(0x00010000);
  font.u16(tables.size());
  font.u16(128);  // search range: 8 tables x 16
  font.u16(3);    // entry selector: log2(8)
  font.u16(tables.size() * 16 - 128);
  std::size_t offset = 12 + tables.size() * 16;
  for (const Table& table : tables) {
    for (int i = 0; i < 4; ++i) font.data.push_back(static_cast<std::uint8_t>(table.tag[i]));
    font.u32(checksum(table.data));
    font.u32(static_cast<std::uint32_t>(offset));
    font.u32(static_cast<std::uint32_t>(table.data.size()));
    offset += (table.data.size() + 3) / 4 * 4;
  }
  std::size_t head = 0;
  for (const Table& table : tables) {
    if (std::string_view(table.tag) == "head") head = font.data.size();
    font.data.insert(font.data.end(), table.data.begin(), table.data.end());
    font.zeros((4 - table.data.size() % 4) % 4);
  }
  const std::uint32_t adjustment = 0xB1B0AFBA - checksum(font.data);
  for (int i = 0; i < 4; ++i)
    font.data[head + 8 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(adjustment >> (24 - 8 * i));
  return font.data;
}

std::vector<std::uint8_t> code_to_glyph_map(const CharacterCodes& codes) {
  std::vector<std::uint8_t> map((codes.characters().size() + 1) * 2, 0);
  for (std::size_t code = 1; code <= codes.characters().size(); ++code) map[code * 2 + 1] = 1;
  return map;
}

std::string to_unicode_cmap(const CharacterCodes& codes) {
  std::string out =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /Adobe-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  const auto& characters = codes.characters();
  // A CMap section holds at most 100 entries.
  for (std::size_t first = 0; first < characters.size(); first += 100) {
    const std::size_t count = std::min<std::size_t>(100, characters.size() - first);
    out += std::to_string(count) + " beginbfchar\n";
    for (std::size_t i = first; i < first + count; ++i) {
      out += '<';
      hex4(out, static_cast<std::uint32_t>(i + 1));
      out += "> <";
      // UTF-16BE: characters past the first plane as a surrogate pair.
      const char32_t c = characters[i];
      if (c >= 0x10000) {
        hex4(out, 0xD800 + ((c - 0x10000) >> 10));
        hex4(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        hex4(out, c);
      }
      out += ">\n";
    }
    out += "endbfchar\n";
  }
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

}  // namespace camera::pdf_font
