// Texts from outside (profile, command line, controller, library) made safe
// for the document they go into.
#pragma once

#include <string>
#include <string_view>

namespace qzn {

// Appends text as the content of an Xml element: well-formed UTF-8 with
// & < > escaped. A text that is not valid UTF-8 is taken as Windows-1252 (what
// a Windows editor saves) and converted; characters that XML 1.0 forbids
// (control characters other than tab, LF and CR; U+FFFE, U+FFFF) become
// U+FFFD.
void AppendXmlText(std::string& out, std::string_view text);

// A text as valid UTF-8: as it stands when it is; otherwise taken as
// Windows-1252 and converted, as for Xml.
std::string Utf8Text(std::string_view text);

// A text for a line of the line flavours: CR and LF become blanks, so a text
// can never end its line early or add one.
std::string OneLine(std::string_view text);

// A text for a status line (plugin, Checkmk): one line, and no "|", which
// would start performance data or metrics (a "|" in an order number or a
// description would forge them); it becomes "/".
std::string StatusText(std::string_view text);

// The channel name with blank / \ [ ] * ( ) : turned into "_", as the line
// flavours use it for the key of their lines.
std::string ChannelKey(std::string_view name);

// A number of a threshold as a text names it: "80", "95.5".
std::string ShortNumber(double value);

// A unit for the line flavours: "#" for none.
std::string UnitOrHash(std::string_view unit);

}  // namespace qzn
