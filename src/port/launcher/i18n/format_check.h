// printf conversions of a text, to check a translation against its English.
//
// A translation is used only when its conversions are the source's, in the same
// order ("%d", "%.1f", "%s" ...: flags, width and precision may differ, the
// conversion letter and its length modifier may not); "%%" is text. A
// translation that reorders or changes them would read the wrong argument.
#pragma once

#include <string>

namespace i18n {

// The conversions of a printf format, one letter each with its length
// modifier ("d", "lld", "s"); "!" stands for anything printf can't take
// (positional "%1$s", "*" widths, a cut-off "%").
std::string conversionsOf(const std::string& format);

// True when the translation may be formatted with the source's arguments.
bool sameConversions(const std::string& source, const std::string& translation);

}  // namespace i18n
