// Standard output set aside on POSIX: descriptor 1 made a copy of
// descriptor 2 (or of /dev/null), the old one kept to be put back.
#include "sandbox/standard_output.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace ormix {
namespace sandbox {

namespace {

bool CopyDescriptor(int from, int to) {
    int copied;
    do {
        copied = dup2(from, to);
    } while (copied < 0 && errno == EINTR);
    return copied >= 0;
}

}  // namespace

StandardOutputAside::StandardOutputAside() {
    std::fflush(nullptr);
    saved_ = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fcntl(STDERR_FILENO, F_GETFD) >= 0) {
        placed_ = CopyDescriptor(STDERR_FILENO, STDOUT_FILENO);
        return;
    }
    int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0) return;
    placed_ = CopyDescriptor(nowhere, STDOUT_FILENO);
    close(nowhere);
}

StandardOutputAside::~StandardOutputAside() {
    std::fflush(nullptr);
    if (saved_ >= 0) {
        CopyDescriptor(static_cast<int>(saved_), STDOUT_FILENO);
        close(static_cast<int>(saved_));
    } else if (placed_) {
        close(STDOUT_FILENO);  // closed before, closed again
    }
}

}  // namespace sandbox
}  // namespace ormix
