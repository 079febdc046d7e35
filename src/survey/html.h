#pragma once
// HTML for the report page and the web form: the one escaping function every
// text goes through on its way into a page, and the style sheet both share.

#include <string>
#include <string_view>

namespace qx::survey {

// text made safe for an element's content and for an attribute value in
// double or single quotes: & < > " ' become character references; a byte
// that is not part of valid UTF-8, a control character other than tab and
// line feed (C0, DEL, C1) and the noncharacters U+FFFE and U+FFFF become
// U+FFFD, so that no respondent's text can make markup or break the page.
std::string EscapeHtml(std::string_view text);

// Appends EscapeHtml(text) to out.
void AppendEscapedHtml(std::string& out, std::string_view text);

// The style sheet of every page (for a <style> element or a served file):
// readable on a phone, printable, light and dark. Holds no "</" so that it
// can stand inside a <style> element as it is.
std::string_view PageStyle();

}  // namespace qx::survey
