#pragma once
// The characters a respondent's text must not carry onto a terminal or into a
// page as they are.

namespace qx::survey {

// A control character: C0, DEL or C1.
inline bool IsControl(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

}  // namespace qx::survey
