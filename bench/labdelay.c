/* The disk lab's latency filter for nbdkit: one queue whose requests each take a service time,
 * a fixed time in microseconds plus their bytes at a transfer rate. nbdkit's own delay filter
 * counts whole milliseconds, too coarse for a cloud volume's sub-millisecond requests.
 *
 * The queue serves one request at a time: a request starts when the one before it is done (or at
 * once if the queue is idle) and is passed on when its service time is over. The time a request
 * spends on its way to the filter (FUSE, the NBD client, the socket) overlaps the service of the
 * one before it when several are in flight, so that a deep queue gets the model's rate, and a
 * lone request the service time plus that way.
 *
 *   nbdkit --filter=noparallel --filter=PATH/nbdkit-labdelay-filter.so memory 2G \
 *          serialize=all-requests read-us=300 write-us=300 bytes-per-second=130000000
 *
 * gives 4 KiB requests 300 us + 4096 B / 130 MB/s = 331 us each, about 3,000 a second, and 1 MiB
 * requests about 125 MB/s.
 *
 * With noparallel (one request at a time) the waits add up as in one queue: 4 KiB requests at
 * 250 us + 4096 B / 150 MB/s = 277 us each come to about 3,600 a second, 1 MiB requests to
 * about 140 MB/s, before what the path to the filter (FUSE, the NBD client, the socket) adds.
 *
 * Keys (all optional, 0 by default): read-us, write-us, flush-us, trim-us, zero-us (default:
 * write-us) and bytes-per-second (reads and writes only; 0: no cost per byte). Built by
 * bench/lab.sh: cc -shared -fPIC against nbdkit's filter header (nbdkit-plugin-dev).
 */
#include <errno.h>
#include <pthread.h>
#include <stdint.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>

#define NBDKIT_API_VERSION 2
#include <nbdkit-filter.h>

static unsigned read_us, write_us, flush_us, trim_us, zero_us;
static int zero_set;
static uint64_t bytes_per_second;

static int
labdelay_config (nbdkit_next_config *next, nbdkit_backend *nxdata, const char *key, const char *value)
{
  if (strcmp (key, "read-us") == 0)
    return nbdkit_parse_unsigned (key, value, &read_us);
  if (strcmp (key, "write-us") == 0)
    return nbdkit_parse_unsigned (key, value, &write_us);
  if (strcmp (key, "flush-us") == 0)
    return nbdkit_parse_unsigned (key, value, &flush_us);
  if (strcmp (key, "trim-us") == 0)
    return nbdkit_parse_unsigned (key, value, &trim_us);
  if (strcmp (key, "zero-us") == 0) {
    zero_set = 1;
    return nbdkit_parse_unsigned (key, value, &zero_us);
  }
  if (strcmp (key, "bytes-per-second") == 0)
    return nbdkit_parse_uint64_t (key, value, &bytes_per_second);
  return next (nxdata, key, value);
}

static int
labdelay_config_complete (nbdkit_next_config_complete *next, nbdkit_backend *nxdata)
{
  if (!zero_set)
    zero_us = write_us;
  return next (nxdata);
}

#define labdelay_config_help \
  "read-us=US            Each read waits US microseconds.\n" \
  "write-us=US           Each write waits US microseconds.\n" \
  "flush-us=US           Each flush waits US microseconds.\n" \
  "trim-us=US            Each trim waits US microseconds.\n" \
  "zero-us=US            Each zero waits US microseconds (default: write-us).\n" \
  "bytes-per-second=N    Reads and writes also wait for their bytes at N a second."

/* When the queue is next free, in CLOCK_MONOTONIC nanoseconds. */
static uint64_t free_at;
static pthread_mutex_t queue = PTHREAD_MUTEX_INITIALIZER;

static uint64_t
now_ns (void)
{
  struct timespec ts;
  clock_gettime (CLOCK_MONOTONIC, &ts);
  return (uint64_t) ts.tv_sec * 1000000000 + ts.tv_nsec;
}

/* Takes the request's place in the queue, `us` microseconds plus `bytes` at the transfer rate,
 * and waits until its service is over. Fails (ESHUTDOWN) only when the server is shutting down. */
static int
serve (unsigned us, uint64_t bytes, int *err)
{
  uint64_t service = (uint64_t) us * 1000, now, done;
  if (bytes_per_second > 0)
    service += bytes * UINT64_C (1000000000) / bytes_per_second;
  if (service == 0)
    return 0;
  /* A sleeping thread wakes up to 50 us late by default: a lone request would see that. */
  static __thread int slack_set;
  if (!slack_set) {
    prctl (PR_SET_TIMERSLACK, 1000UL);
    slack_set = 1;
  }
  pthread_mutex_lock (&queue);
  now = now_ns ();
  done = (free_at > now ? free_at : now) + service;
  free_at = done;
  pthread_mutex_unlock (&queue);
  if (done > now && nbdkit_nanosleep ((done - now) / 1000000000, (done - now) % 1000000000) == -1) {
    *err = errno ? errno : ESHUTDOWN;
    return -1;
  }
  return 0;
}

static int
labdelay_pread (nbdkit_next *next, void *handle, void *buf, uint32_t count, uint64_t offset,
                uint32_t flags, int *err)
{
  if (serve (read_us, count, err) == -1)
    return -1;
  return next->pread (next, buf, count, offset, flags, err);
}

static int
labdelay_pwrite (nbdkit_next *next, void *handle, const void *buf, uint32_t count,
                 uint64_t offset, uint32_t flags, int *err)
{
  if (serve (write_us, count, err) == -1)
    return -1;
  return next->pwrite (next, buf, count, offset, flags, err);
}

static int
labdelay_flush (nbdkit_next *next, void *handle, uint32_t flags, int *err)
{
  if (serve (flush_us, 0, err) == -1)
    return -1;
  return next->flush (next, flags, err);
}

static int
labdelay_trim (nbdkit_next *next, void *handle, uint32_t count, uint64_t offset, uint32_t flags,
               int *err)
{
  if (serve (trim_us, 0, err) == -1)
    return -1;
  return next->trim (next, count, offset, flags, err);
}

static int
labdelay_zero (nbdkit_next *next, void *handle, uint32_t count, uint64_t offset, uint32_t flags,
               int *err)
{
  if (serve (zero_us, 0, err) == -1)
    return -1;
  return next->zero (next, count, offset, flags, err);
}

static struct nbdkit_filter filter = {
  .name = "labdelay",
  .longname = "kestrin disk lab latency filter",
  .config = labdelay_config,
  .config_complete = labdelay_config_complete,
  .config_help = labdelay_config_help,
  .pread = labdelay_pread,
  .pwrite = labdelay_pwrite,
  .flush = labdelay_flush,
  .trim = labdelay_trim,
  .zero = labdelay_zero,
};

NBDKIT_REGISTER_FILTER (filter)
