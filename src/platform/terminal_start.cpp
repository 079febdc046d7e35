/*
 * Checks that the terminal can be drawn on, then opens it as a Tty for the caller. The capability
 * check comes first, so a refused terminal is never put into raw mode.
 */
#include "platform/terminal_start.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "console/cp437.h"
#include "platform/signals.h"
#include "platform/terminal_caps.h"

namespace qx::platform {

std::unique_ptr<Tty> StartTerminal(NoticeWording notice) {
  signals::IgnoreWriteFailures();
  const char* term = std::getenv("TERM");
  TerminalCaps caps = LookUpTerminal(term);
  if (!caps.places_cursor) {
    throw NoTerminal(std::string("this terminal (TERM=") + (term != nullptr ? term : "") +
                     ") cannot place the cursor; " + notice.program + " needs one that can");
  }
  std::unique_ptr<Tty> tty;
  try {
    const bool utf8 = LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
    tty = std::make_unique<Tty>("/dev/tty", utf8, std::move(caps), std::move(notice));
  } catch (const std::system_error& error) {
    throw NoTerminal(std::string("cannot open the terminal (/dev/tty): ") + std::strerror(error.code().value()));
  } catch (const std::exception& error) {
    throw NoTerminal(std::string("cannot open the terminal (/dev/tty): ") + error.what());
  }
  // An uncaught exception may end the program without unwinding the stack, so the Tty destructor
  // cannot be relied on here.
  std::set_terminate([] {
    signals::EmergencyRestore();
    // The SIGABRT handler calls EmergencyRestore again, which finds the descriptor cleared and
    // returns.
    std::abort();
  });
  return tty;
}

}  // namespace qx::platform
