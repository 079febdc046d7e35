#pragma once
// What question entry writes, as the tests expect to see it: its lines, the
// answer-kind menu and the branch prompt.

#include <string>
#include <vector>

namespace qx::test {

inline const std::string kTypeIn = "Type in the question below.";
inline const std::string kBranch = "Have it branch off to other questions if the answer to this question is Yes ?";
inline const std::vector<std::string> kKindMenu = {
    "What does this question require for an answer:",
    " (1) Yes or No     (eg. Do you operate a BBS ?)",
    " (2) Phone Number  (eg. What is your HOME phone number ?)",
    " (3) Input         (eg. What is your first name ?)",
    " (4) Optional      (eg. Hit <ENTER> to Continue)",
    " (5) Date          (eg. When were you born ?)",
};

// Rows joined by '\n', as Rows and ScreenText give them.
inline std::string Joined(const std::vector<std::string>& rows) {
  std::string out;
  for (std::size_t i = 0; i < rows.size(); ++i) out += rows[i] + (i + 1 < rows.size() ? "\n" : "");
  return out;
}

}  // namespace qx::test
