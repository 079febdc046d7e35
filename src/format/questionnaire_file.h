#pragma once
// The questionnaire file (NAME.QUE), written by qxgen's Save and read by
// qxsurvey: one line per question, made of its type marker, a blank and its
// text in code page 437, ended by LF CR LF. A question saved before it had
// a kind has no marker: its line begins with the blank. The branch
// questions of a Yes-or-No question follow its line, each a line of its own
// that begins with "+" before its marker.

#include <stdexcept>
#include <string>
#include <string_view>

#include "model/questionnaire.h"
#include "model/survey.h"

namespace qx {

// The line of one question: marker (empty for none), blank, text, LF CR LF.
std::string QuestionnaireFileLine(std::string_view marker, std::string_view text);
// The line of a question of the given kind (kNone: no marker).
std::string QuestionnaireFileLine(QuestionType type, std::string_view text);

// The line of a branch question: "+", its marker (none for kNone), a blank,
// its text, LF CR LF.
std::string BranchEntryLine(const BranchEntry& entry);

// The file of questions 1 to QSTN (at most ten). Each line's marker is
// chosen into the marker register (ChooseMarker) as the save-file writer
// does, starting from marker; the register as the last line left it comes
// back with the bytes. A question written as Yes or No ("?") is followed by
// the lines of its branch questions; another keeps its own out of this
// file, where nothing would ask them.
WrittenFile WriteQuestionnaireFile(const Questionnaire& q, std::string_view marker);

// What is wrong with a questionnaire file, in one line that names the file
// and, where it applies, the line: "SURVEY.QUE, line 3: ...".
class QuestionnaireFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the bytes of the file at where (a path, or the file's own name):
// the Survey is named by the file's own name, its texts become UTF-8
// through the code page 437 glyphs. Taken: LF CR LF, CR LF or LF line ends,
// the last one optional, and the end-of-data byte (0x1A) ending the file.
// A line that begins with "+" is an entry of the question before it, made
// as a question's line after the "+". Refused, with a message that begins
// with where: an empty file, an empty line, a line that does not begin with
// a marker or a blank (after the "+" of an entry), a marker without a blank
// after it, more than ten questions; an entry before any question, after a
// question that is not Yes or No, or past the tenth of its question.
Survey ParseQuestionnaireFile(std::string_view where, std::string_view bytes);

}  // namespace qx
