/*
 * Writes to a stdio stream and turns failures into a FatalError naming it.
 */
#include "report/line_sink.h"

#include <cerrno>

#include "platform/platform.h"
#include "util/fatal_error.h"

namespace qzn {

namespace {
[[noreturn]] void WriteFailed(const std::string& what, int error) {
  throw FatalError("write to " + what + " failed: " + platform::ErrorText(error));
}
}  // namespace

void FileSink::Write(std::string_view bytes) {
  if (closed_) WriteFailed(what_, EBADF);
  if (file_ == nullptr) return;
  // Cleared so that an older error is not reported; a failure that sets none counts as EIO.
  errno = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size() ||
      std::fflush(file_) != 0) {
    WriteFailed(what_, errno != 0 ? errno : EIO);
  }
}

void FileSink::Close() {
  if (file_ == nullptr) return;
  std::FILE* file = file_;
  // Forgotten before fclose, so a second Close or a later Write does nothing.
  file_ = nullptr;
  errno = 0;
  if (std::fclose(file) != 0) WriteFailed(what_, errno != 0 ? errno : EIO);
}

}  // namespace qzn
