#pragma once
// How a full-screen program takes its terminal at the start: the same
// procedure for both programs.

#include <memory>
#include <stdexcept>

#include "platform/presenter.h"
#include "platform/tty.h"

namespace qx::platform {

// There is no terminal that the program can use; what() says why, without
// the program's name in front.
class NoTerminal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Takes the terminal for the program that notice names. A write to a
// closed pipe or past the file-size limit fails from now on instead of
// ending the program; the terminal database is read for TERM, and a terminal
// that cannot place its cursor is refused; the locale (LC_ALL, LC_CTYPE,
// LANG) says whether the terminal shows UTF-8; /dev/tty is opened in raw
// mode; and std::terminate gives the terminal back before the program
// aborts. Throws NoTerminal.
std::unique_ptr<Tty> StartTerminal(NoticeWording notice = {});

}  // namespace qx::platform
