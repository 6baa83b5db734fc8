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

// A disk busy reading limited to [0, 100].
double clampReading(double raw);

// A clamped reading as the console shows it, a plain number: what is below a ten-thousandth of a
// percent shows as 0 (Qt would print 1e-300 for it).
double shownReading(double reading);

// The pacing table: below 30 % busy 100 files then 20 ms, below 60 % 50 then 50 ms, below 80 %
// 20 then 100 ms, otherwise 5 then 500 ms. Each bound belongs to the busier row.
PacingStep pacingFor(double reading);

#endif
