#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace com::quillfen::upload::platform {

void prepareProcess() {
  std::signal(SIGPIPE, SIG_IGN);
  // A free standard descriptor would go to the next socket, and console lines into its bytes.
  // open takes the lowest free number, which is the one just found.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", O_RDWR);
  }
}

}  // namespace com::quillfen::upload::platform
