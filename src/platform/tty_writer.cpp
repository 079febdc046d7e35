/*
 * Gathers held bytes, the caller's bytes and a due beep into one block for the terminal, and keeps
 * the outcome as a link state. A write given up part way leaves the link cut, so WriteLast puts a
 * cancel sequence before its own bytes. Other errors mark the terminal gone, and from then on
 * neither method sends anything.
 */
#include "platform/tty_writer.h"

#include <cerrno>

#include "console/stop.h"
#include "platform/presenter.h"
#include "platform/signals.h"
#include "system/write_all.h"

namespace qx::platform {

bool TtyWriter::Write(std::string_view bytes) {
  std::string out = std::move(pending_);
  pending_.clear();
  out.append(bytes);
  if (bell_) out += Presenter::Bell();
  bell_ = false;
  if (out.empty() || gone()) return false;
  const sys::Written written = sys::WriteAll(fd_, out, {.until = sys::Deadline::Never(), .stopped = signals::FirstStop});
  // Taken from the count before the error is looked at: a write that fails after some bytes still
  // needs WriteLast.
  if (written.count > 0) started_ = true;
  switch (written.error) {
    case 0:
      break;
    case -ECANCELED:
    case -ETIMEDOUT:
      link_ = Link::kCut;
      throw SignalStop{signals::FirstStop()};
    default:
      link_ = Link::kGone;
      break;
  }
  return true;
}

void TtyWriter::WriteLast(std::string_view bytes, const sys::Deadline& until) {
  pending_.clear();
  bell_ = false;
  if (!started_ || gone()) return;
  std::string out(link_ == Link::kCut ? Presenter::Cancel() : std::string_view());
  out.append(bytes);
  const sys::Written written = sys::WriteAll(fd_, out, {.until = until, .stopped = nullptr});
  if (written.error == -ETIMEDOUT) {
    link_ = Link::kCut;
  } else if (written.error != 0) {
    link_ = Link::kGone;
  }
}

}  // namespace qx::platform
