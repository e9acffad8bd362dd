#include <fcntl.h>
#include <unistd.h>

#include "../sim_system.h"

namespace ormix {
namespace sim {

bool AppendToFile(const char *path, const void *bytes, size_t length) {
    // O_APPEND: every write lands at the end of the file as it is then.
    int file = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (file < 0) return false;
    bool written = write(file, bytes, length) == static_cast<ssize_t>(length);
    close(file);
    return written;
}

}  // namespace sim
}  // namespace ormix
