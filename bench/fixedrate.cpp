// A fixed-rate deleter, as cache servers that clean up after themselves run one: a number of
// files, then a sleep, whatever the disk is doing; then the folders. Run it the way such
// cleaners are usually run, at nice 19 with the idle I/O class:
//
//   ionice -c3 nice -n19 fixedrate FOLDER [files per step] [sleep ms]     (default 100 100)
//
// At most 1,000 files a second by default. Prints the number of files it deleted.

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <time.h>
#include <unistd.h>

namespace {

long perStep = 100;
long sleepMs = 100;
long deleted = 0;

int removeOne(const char *path, const struct stat *, int type, struct FTW *)
{
    if (type == FTW_DP) {
        ::rmdir(path);  // a folder that will not go is left, as rm -f would leave it
        return 0;
    }
    if (::unlink(path) == 0 && ++deleted % perStep == 0) {
        const timespec pause{sleepMs / 1000, (sleepMs % 1000) * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fixedrate FOLDER [files per step] [sleep ms]\n");
        return 2;
    }
    if (argc > 2)
        perStep = std::atol(argv[2]);
    if (argc > 3)
        sleepMs = std::atol(argv[3]);
    // Depth first, files before their folder, never through a link.
    const int result = ::nftw(argv[1], removeOne, 64, FTW_DEPTH | FTW_PHYS);
    std::printf("%ld\n", deleted);
    return result == 0 ? 0 : 1;
}
