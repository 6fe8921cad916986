/*
 * Turns text of unknown encoding into valid UTF-8 or escaped Xml content, and reshapes texts,
 * names and numbers for the line formats. The Xml and UTF-8 paths share one decision: the whole
 * text is checked first, and a single malformed sequence makes all of it Windows-1252. The code
 * points then go one by one through a callback to an encoder that appends to the output string.
 * The line helpers work on single bytes and leave the encoding as it is.
 */
#include "report/document_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace qzn {

namespace {

constexpr char kReplacement[] = "\xEF\xBF\xBD";  // U+FFFD

// Windows-1252 0x80 to 0x9F; 0 where the code page leaves a byte undefined.
constexpr std::uint16_t kWindows1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The length of the UTF-8 sequence at text[i] and its code point; 0 when the
// bytes there are no well-formed sequence.
std::size_t Utf8Sequence(std::string_view text, std::size_t i, std::uint32_t& code) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  // Read before any bounds check, so i must be below text.size(); the loops that call this see to
  // it.
  const std::uint8_t lead = byte(i);
  std::size_t length;
  std::uint32_t minimum;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    // Stray continuation bytes (80 to BF), C0 and C1, which could only begin overlong forms, and
    // F5 and above end here.
    return 0;
  }
  if (i + length > text.size()) return 0;
  for (std::size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
    code = code << 6 | (byte(i + k) & 0x3F);
  }
  // The lead byte alone does not rule out overlong forms, surrogates or values past U+10FFFF: E0
  // 80 AF decodes to 0x2F, below the minimum of 0x800, and is refused.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

bool ValidUtf8(std::string_view text) {
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = Utf8Sequence(text, i, code);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Does not check for surrogates or too large values; what reaches it is a decoded code point, a
// table entry or U+FFFD.
void AppendUtf8(std::string& out, std::uint32_t code) {
  if (code < 0x80) {
    out.push_back(static_cast<char>(code));
  } else if (code < 0x800) {
    out.push_back(static_cast<char>(0xC0 | code >> 6));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else if (code < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | code >> 12));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | code >> 18));
    out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
  }
}

// Quotes are not escaped, so the result fits element content but not an attribute value.
void AppendXmlCodePoint(std::string& out, std::uint32_t code) {
  const bool forbidden = (code < 0x20 && code != 0x09 && code != 0x0A && code != 0x0D) ||
                         code == 0xFFFE || code == 0xFFFF;
  if (forbidden) {
    out.append(kReplacement);
  } else if (code == '&') {
    out.append("&amp;");
  } else if (code == '<') {
    out.append("&lt;");
  } else if (code == '>') {
    out.append("&gt;");
  } else {
    AppendUtf8(out, code);
  }
}

// Each character of a text as a code point: the text's own UTF-8, or, when
// it is not valid UTF-8, its bytes as Windows-1252 (U+FFFD for the bytes the
// code page leaves undefined).
template <typename Take>
void ForEachCodePoint(std::string_view text, Take take) {
  std::uint32_t code = 0;
  // The full check comes first because the loop below does not test for length 0, which would keep
  // i in place forever.
  if (ValidUtf8(text)) {
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t length = Utf8Sequence(text, i, code);
      take(code);
      i += length;
    }
    return;
  }
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte >= 0x80 && byte < 0xA0) {
      const std::uint16_t mapped = kWindows1252[byte - 0x80];
      take(mapped == 0 ? 0xFFFDu : mapped);
    } else {
      // ASCII and the bytes from A0 up have the same number in Windows-1252 and Unicode: E4 is
      // U+00E4.
      take(byte);
    }
  }
}

// Plain printable ASCII without & < >: appended as it stands.
bool Plain(std::string_view text) {
  for (char c : text) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (byte < 0x20 || byte >= 0x7F || c == '&' || c == '<' || c == '>') return false;
  }
  return true;
}

}  // namespace

void AppendXmlText(std::string& out, std::string_view text) {
  if (Plain(text)) {
    out.append(text);
    return;
  }
  ForEachCodePoint(text, [&](std::uint32_t code) { AppendXmlCodePoint(out, code); });
}

std::string Utf8Text(std::string_view text) {
  if (ValidUtf8(text)) return std::string(text);
  std::string out;
  ForEachCodePoint(text, [&](std::uint32_t code) { AppendUtf8(out, code); });
  return out;
}

std::string OneLine(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // One blank per byte, so CR LF becomes two and the length stays. Bytes of multi-byte UTF-8
    // characters are 0x80 or above and never match.
    if (c == '\r' || c == '\n') c = ' ';
  }
  return line;
}

std::string StatusText(std::string_view text) {
  std::string line = OneLine(text);
  std::replace(line.begin(), line.end(), '|', '/');
  return line;
}

// Works through the special characters one after the other: "LED 1: RUN" becomes "LED_1:_RUN" for
// the blank, then "LED_1__RUN" for the colon. The search ends because "_" is not itself special.
std::string ChannelKey(std::string_view name) {
  constexpr std::string_view kKeyCharacters = " /\\[]*():";
  std::string key(name);
  for (char special : kKeyCharacters) {
    // Each replacement keeps at most 99 characters after the replaced one.
    for (std::size_t p = key.find(special); p != std::string::npos; p = key.find(special)) {
      // A name of 150 characters whose only special one is at index 10 comes out with 10 + 1 + 99
      // = 110; a name without special characters is not cut.
      key = key.substr(0, p) + "_" + key.substr(p + 1, 99);
    }
  }
  return key;
}

std::string UnitOrHash(std::string_view unit) {
  return unit.empty() ? std::string("#") : OneLine(unit);
}

std::string ShortNumber(double value) {
  char text[32];
  // %g gives six significant digits and drops trailing zeros: 1234567 becomes "1.23457e+06".
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

}  // namespace qzn
