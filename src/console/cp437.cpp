#include "console/cp437.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

#include "console/ascii.h"
#include "console/utf8.h"

namespace qx {
namespace {

// Glyphs of codes 0x00..0x1F. Code 0 has no glyph of its own and shows as a
// blank; the others are the graphic glyphs of the control codes.
constexpr std::array<char32_t, 32> kControlGlyphs = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //  ☺☻♥♦♣♠•
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  // ◘○◙♂♀♪♫☼
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  // ►◄↕‼¶§▬↨
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,  // ↑↓→←∟↔▲▼
};

// Glyphs of codes 0x80..0xFF.
constexpr std::array<char32_t, 128> kHighGlyphs = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // Çüéâäàåç
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // êëèïîìÄÅ
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // ÉæÆôöòûù
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // ÿÖÜ¢£¥₧ƒ
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // áíóúñÑªº
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // ¿⌐¬½¼¡«»
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // ░▒▓│┤╡╢╖
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // ╕╣║╗╝╜╛┐
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // └┴┬├─┼╞╟
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // ╚╔╩╦╠═╬╧
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // ╨╤╥╙╘╒╓╫
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // ╪┘┌█▄▌▐▀
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // αßΓπΣσµτ
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // ΦΘΩδ∞φε∩
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // ≡±≥≤⌠⌡÷≈
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // °∙·√ⁿ²■ and no-break space
};

constexpr char32_t kHouseGlyph = 0x2302;  // ⌂, code 0x7F

constexpr std::array<char32_t, 256> BuildGlyphs() {
  std::array<char32_t, 256> glyphs{};
  for (std::size_t c = 0; c < 32; ++c) glyphs[c] = kControlGlyphs[c];
  for (std::size_t c = 32; c < 127; ++c) glyphs[c] = static_cast<char32_t>(c);
  glyphs[127] = kHouseGlyph;
  for (std::size_t c = 0; c < 128; ++c) glyphs[128 + c] = kHighGlyphs[c];
  return glyphs;
}

constexpr std::array<char32_t, 256> kGlyphs = BuildGlyphs();

constexpr std::array<Utf8Bytes, 256> BuildEncodedGlyphs() {
  std::array<Utf8Bytes, 256> encoded{};
  for (std::size_t c = 0; c < 256; ++c) encoded[c] = EncodeUtf8(kGlyphs[c]);
  return encoded;
}

constexpr std::array<Utf8Bytes, 256> kEncodedGlyphs = BuildEncodedGlyphs();

// Look-alike code points that keyboards produce for two of the glyphs: the
// Greek small beta for the sharp s, the Greek small mu for the micro sign.
constexpr std::array<std::pair<char32_t, std::uint8_t>, 2> kAliases = {{
    {0x03B2, 0xE1},
    {0x03BC, 0xE6},
}};

// Code 0 is left out: its blank is the glyph of code 32.
constexpr std::size_t kReverseSize = 255 + kAliases.size();
using ReverseTable = std::array<std::pair<char32_t, std::uint8_t>, kReverseSize>;

constexpr ReverseTable BuildReverse() {
  ReverseTable table{};
  std::size_t n = 0;
  for (std::size_t c = 1; c < 256; ++c) {
    table[n++] = {kGlyphs[c], static_cast<std::uint8_t>(c)};
  }
  for (const auto& alias : kAliases) table[n++] = alias;
  std::sort(table.begin(), table.end());
  return table;
}

constexpr ReverseTable kReverse = BuildReverse();

constexpr bool HasUniqueCodePoints(const ReverseTable& table) {
  for (std::size_t i = 1; i < table.size(); ++i) {
    if (table[i - 1].first == table[i].first) return false;
  }
  return true;
}
static_assert(HasUniqueCodePoints(kReverse), "two codes share one glyph");

// Stand-ins for codes 0x01..0x1F: arrows and pointers by their direction,
// round shapes as 'o', others '?'.
constexpr std::string_view kControlAscii = "oo????*#o#????*><|!?\?-|^v><+-^v";
// Stand-ins for codes 0x80..0xFF: accented letters as their base letter, box
// drawing as + - |, shaded and solid blocks as #.
constexpr std::string_view kHighAscii =
    "CueaaaaceeeiiiAA"
    "EaAooouuyOUcLYPf"
    "aiounNao?--?\?!<>"
    "###|++++++|+++++"
    "++++-++++++++-++"
    "+++++++++++#####"
    "asGpSsutFTOd?fen"
    "=+><||/~o..vn2# ";
static_assert(kControlAscii.size() == 31);
static_assert(kHighAscii.size() == 128);

}  // namespace

std::string_view Cp437ToUtf8(std::uint8_t c) { return kEncodedGlyphs[c].view(); }

std::string Cp437TextToUtf8(std::string_view cp437) {
  std::string out;
  out.reserve(cp437.size());
  for (char c : cp437) out += Cp437ToUtf8(static_cast<std::uint8_t>(c));
  return out;
}

std::string Utf8TextToCp437(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const std::optional<Utf8Character> character = DecodeUtf8(utf8);
    const std::optional<std::uint8_t> code =
        character ? UnicodeToCp437(character->code_point) : std::nullopt;
    out += code ? static_cast<char>(*code) : '?';
    utf8.remove_prefix(character ? character->length : 1);
  }
  return out;
}

char Cp437ToAscii(std::uint8_t c) {
  if (c == 0) return ' ';
  if (c < 32) return kControlAscii[c - 1u];
  if (c < 127) return static_cast<char>(c);
  if (c == 127) return '^';
  return kHighAscii[c - 128u];
}

std::optional<std::uint8_t> UnicodeToCp437(char32_t cp) {
  const auto* it = std::lower_bound(
      kReverse.begin(), kReverse.end(), cp,
      [](const std::pair<char32_t, std::uint8_t>& entry, char32_t key) { return entry.first < key; });
  if (it == kReverse.end() || it->first != cp) return std::nullopt;
  return it->second;
}

namespace {

// "UTF-8", "utf8", "Utf-8" and the like.
bool IsUtf8Codeset(std::string_view codeset) {
  std::string_view rest = codeset;
  for (char want : std::string_view("utf")) {
    if (rest.empty() || LowerAscii(rest.front()) != want) return false;
    rest.remove_prefix(1);
  }
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '_')) rest.remove_prefix(1);
  return rest == "8";
}

}  // namespace

bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  std::string_view name;
  for (const char* candidate : {lc_all, lc_ctype, lang}) {
    if (candidate != nullptr && *candidate != '\0') {
      name = candidate;
      break;
    }
  }
  // language_TERRITORY.codeset@modifier: only the codeset matters.
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return false;
  std::string_view codeset = name.substr(dot + 1);
  codeset = codeset.substr(0, codeset.find('@'));
  return IsUtf8Codeset(codeset);
}

}  // namespace qx
