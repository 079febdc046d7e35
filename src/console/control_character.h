#pragma once
// The characters a text from outside (a respondent's answer, a question)
// must not carry onto a terminal or into a page as they are.

namespace qx {

// A control character: C0, DEL or C1.
inline bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace qx
