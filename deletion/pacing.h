#ifndef KESTRIN_DELETION_PACING_H
#define KESTRIN_DELETION_PACING_H

#include <QtGlobal>

// How many files one batch deletes and how long the worker pauses after it.
struct PacingStep {
    int batchSize;
    unsigned long pauseMs;
};

// A deletion slower than this (strictly) stretches the pause after its batch to this length.
constexpr qint64 kSlowDeletionMs = 4000;

// What freeing a file costs the disk, counted in empty files: one, and one more for every
// kBytesPerEmptyFile of its size up to kMaxChargedBytes. Freeing a file's extents costs the disk
// more the more it has, but far less than its size grows: an 8 GiB unlink took under half a
// second on the build machine's disk. Both paces charge each file this.
constexpr qint64 kBytesPerEmptyFile = 256 * 1024;
constexpr qint64 kMaxChargedBytes = 16 * 1024 * 1024;
double freeingCost(qint64 bytes);

// The places a file of `bytes` takes in a batch of the table pace: its freeing cost in whole empty
// files, so that a file under kBytesPerEmptyFile takes one, as the table has it.
int batchPlacesOf(qint64 bytes);

// A disk busy reading limited to [0, 100].
double clampReading(double raw);

// A clamped reading as the console shows it, a plain number: what is below a ten-thousandth of a
// percent shows as 0 (Qt would print 1e-300 for it).
double shownReading(double reading);

// The pacing table: below 30 % busy 100 files then 20 ms, below 60 % 50 then 50 ms, below 80 %
// 20 then 100 ms, otherwise 5 then 500 ms. Each bound belongs to the busier row. A batch's files
// are counted by their freeing cost, whole empty files (a file of 1 MiB fills 5 places of its
// batch); a batch holds at least one file.
PacingStep pacingFor(double reading);

#endif
