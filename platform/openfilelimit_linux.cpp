#include "platform/openfilelimit.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>

namespace platform {

namespace {

// Descriptors open now below `limit`. /proc/self/fd lists them; where /proc is not mounted (a
// chroot) each number is asked about in turn.
int openDescriptors(int limit)
{
    if (DIR *fds = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(fds);
        int count = 0;
        while (const dirent *entry = ::readdir(fds)) {
            if (entry->d_name[0] == '.')
                continue;
            const long fd = std::strtol(entry->d_name, nullptr, 10);
            count += fd != own && fd < limit ? 1 : 0;
        }
        ::closedir(fds);
        return count;
    }
    int count = 0;
    for (int fd = 0; fd < std::min(limit, 1 << 16); ++fd)
        count += ::fcntl(fd, F_GETFD) != -1 || errno != EBADF ? 1 : 0;
    return count;
}

}  // namespace

int raiseOpenFileLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return INT_MAX;  // cannot be asked: the program's own check cannot be made either
    if (limit.rlim_cur < limit.rlim_max) {
        struct rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    const int most = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(INT_MAX) ? INT_MAX : int(limit.rlim_cur);
    return most - openDescriptors(most);
}

}  // namespace platform
