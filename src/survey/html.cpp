/*
 * Turns outside text into text that can stand in a page, and holds the style sheet the pages use.
 * EscapeHtml only wraps AppendEscapedHtml, which walks the input one decoded character at a time
 * and appends to the caller's string, so a page can grow in a single buffer. No state is kept
 * between calls.
 */
#include "survey/html.h"

#include "console/control_character.h"
#include "console/utf8.h"

namespace qx::survey {

namespace {

bool IsForbidden(char32_t cp) {
  // Tab and line feed are let through before IsControl is asked; a CR gets no such exemption.
  if (cp == '\t' || cp == '\n') return false;
  return IsControl(cp) || cp == 0xFFFE || cp == 0xFFFF;
}

}  // namespace

// Adds to whatever out already holds. text must not view out's own buffer, because appending may
// move that buffer.
void AppendEscapedHtml(std::string& out, std::string_view text) {
  while (!text.empty()) {
    const auto character = DecodeUtf8(text);
    if (!character) {
      out += kUtf8Replacement;
      // One byte is dropped, not the whole broken sequence, so decoding restarts at the next byte:
      // 0xC3 followed by '<' gives U+FFFD and then the reference for '<', which is not swallowed.
      text.remove_prefix(1);
      continue;
    }
    const char32_t cp = character->code_point;
    const std::size_t length = character->length;
    switch (cp) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default:
        if (IsForbidden(cp)) {
          out += kUtf8Replacement;
        } else {
          // The decoder has accepted these bytes, so they are copied as they stand and need no
          // encoding again.
          out += text.substr(0, length);
        }
    }
    text.remove_prefix(length);
  }
}

std::string EscapeHtml(std::string_view text) {
  std::string out;
  AppendEscapedHtml(out, text);
  return out;
}

std::string_view PageStyle() {
  // The view is of a string literal, so it stays valid for the whole run. Rule order matters: the
  // print block comes after the dark one and sets the same variables on :root, so a page shown
  // dark still prints black on white.
  return R"css(:root{color-scheme:light dark;--ink:#1b1f24;--muted:#59636e;--paper:#fff;--line:#d0d7de;--bar:#2f6fb0;--bar2:#b0532f;--soft:#eef2f6;--bad:#a4001d}
@media (prefers-color-scheme:dark){:root{--ink:#e6edf3;--muted:#9aa6b2;--paper:#0d1117;--line:#30363d;--bar:#5a9be0;--bar2:#e0875a;--soft:#161b22;--bad:#ff7b72}}
*{box-sizing:border-box}
html{-webkit-text-size-adjust:100%;text-size-adjust:100%}
body{margin:0;background:var(--paper);color:var(--ink);font:16px/1.5 system-ui,-apple-system,"Segoe UI",Roboto,"Noto Sans",sans-serif}
main{max-width:46rem;margin:0 auto;padding:1rem}
h1{font-size:1.5rem;line-height:1.25;margin:.5rem 0 1rem;overflow-wrap:anywhere}
h2{font-size:1.15rem;line-height:1.3;margin:0 0 .25rem;overflow-wrap:anywhere}
h3{font-size:1rem;margin:1.5rem 0 .5rem}
p{margin:.25rem 0}
section{border-top:1px solid var(--line);padding:1rem 0;break-inside:avoid;page-break-inside:avoid}
section section{border-top:0;border-left:3px solid var(--line);margin-top:1rem;padding:0 0 0 .75rem}
section section h3{margin:0 0 .25rem;overflow-wrap:anywhere}
.muted,.note{color:var(--muted)}
.note{font-size:.9rem}
table{border-collapse:collapse;width:100%;margin:.5rem 0}
th,td{padding:.2rem .4rem;text-align:left;vertical-align:middle}
th{font-weight:600}
td.num{text-align:right;white-space:nowrap;font-variant-numeric:tabular-nums}
td.label{overflow-wrap:anywhere;width:35%}
td.bar{width:45%;min-width:4rem}
svg.bar{display:block;width:100%;height:1rem}
svg.bar rect{fill:var(--bar)}
svg.bar rect.alt{fill:var(--bar2)}
svg.bar rect.track{fill:var(--soft)}
form{margin:1rem 0}
label{display:block;font-weight:600;margin:.75rem 0 .25rem;overflow-wrap:anywhere}
input[type=text],input[type=tel]{width:100%;max-width:32rem;font:inherit;padding:.5rem;border:1px solid var(--line);border-radius:.25rem;background:var(--paper);color:var(--ink)}
fieldset{border:0;margin:0;padding:0}
button{font:inherit;padding:.5rem 1.25rem;margin-top:1rem;border:1px solid var(--bar);border-radius:.25rem;background:var(--bar);color:#fff;cursor:pointer}
.error{color:var(--bad);font-weight:600}
a{color:var(--bar)}
.unseen{position:absolute;width:1px;height:1px;margin:-1px;padding:0;border:0;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}
@media (max-width:30rem){main{padding:.75rem}td.label{width:40%}td.bar{width:35%}}
@media print{:root{--ink:#000;--muted:#333;--paper:#fff;--line:#999;--soft:#eee}body{font-size:11pt}main{max-width:none;padding:0}svg.bar rect{-webkit-print-color-adjust:exact;print-color-adjust:exact}button{display:none}}
)css";
}

}  // namespace qx::survey
