// A fixed-rate deleter, as cache servers that clean up after themselves run one: a number of
// files, then a sleep, whatever the disk is doing; then the folders. Run it the way such
// cleaners are usually run, at nice 19 with the idle I/O class:
//
//   ionice -c3 nice -n19 fixedrate FOLDER [files per step] [sleep ms] [timing log]
//
// At most 1,000 files a second by default; files per step 0 means no pause at all. Prints the
// number of files it deleted. With a timing log, it writes there one line per 100 ms in which it
// deleted anything: the wall time in ms, the files deleted, and their unlink time in total and at
// most, in microseconds.

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <time.h>
#include <unistd.h>

namespace {

long perStep = 100;
long sleepMs = 100;
long deleted = 0;
FILE *timing = nullptr;

long long nowNs(clockid_t clock)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// The interval being timed: its start (wall ms), files, total and longest unlink time.
long long intervalMs = -1;
long intervalFiles = 0;
long long intervalTotalUs = 0;
long long intervalMostUs = 0;

void writeInterval()
{
    if (timing && intervalFiles > 0)
        std::fprintf(timing, "%lld %ld %lld %lld\n", intervalMs, intervalFiles, intervalTotalUs, intervalMostUs);
    intervalFiles = 0;
    intervalTotalUs = intervalMostUs = 0;
}

void timed(long long unlinkUs)
{
    const long long wallMs = nowNs(CLOCK_REALTIME) / 1000000 / 100 * 100;
    if (wallMs != intervalMs) {
        writeInterval();
        intervalMs = wallMs;
    }
    ++intervalFiles;
    intervalTotalUs += unlinkUs;
    if (unlinkUs > intervalMostUs)
        intervalMostUs = unlinkUs;
}

int removeOne(const char *path, const struct stat *, int type, struct FTW *)
{
    if (type == FTW_DP) {
        ::rmdir(path);  // a folder that will not go is left, as rm -f would leave it
        return 0;
    }
    const long long start = nowNs(CLOCK_MONOTONIC);
    const bool removed = ::unlink(path) == 0;
    if (timing)
        timed((nowNs(CLOCK_MONOTONIC) - start) / 1000);
    if (removed && perStep > 0 && ++deleted % perStep == 0) {
        const timespec pause{sleepMs / 1000, (sleepMs % 1000) * 1000000L};
        ::nanosleep(&pause, nullptr);
    } else if (removed && perStep <= 0) {
        ++deleted;
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: fixedrate FOLDER [files per step] [sleep ms] [timing log]\n");
        return 2;
    }
    if (argc > 2)
        perStep = std::atol(argv[2]);
    if (argc > 3)
        sleepMs = std::atol(argv[3]);
    if (argc > 4 && !(timing = std::fopen(argv[4], "w"))) {
        std::perror(argv[4]);
        return 2;
    }
    if (timing)
        std::setvbuf(timing, nullptr, _IOLBF, 0);  // each line out at once: the run may be killed
    // Depth first, files before their folder, never through a link.
    const int result = ::nftw(argv[1], removeOne, 64, FTW_DEPTH | FTW_PHYS);
    writeInterval();
    if (timing)
        std::fclose(timing);
    std::printf("%ld\n", deleted);
    return result == 0 ? 0 : 1;
}
