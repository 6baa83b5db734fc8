#ifndef KESTRIN_PLATFORM_OPENFILELIMIT_H
#define KESTRIN_PLATFORM_OPENFILELIMIT_H

namespace platform {

// Raises the number of files this process may hold open toward what the system allows it, and
// returns how many more it may open now: the limit less what is already open (descriptors a
// scheduler left open count too). Linux: the soft RLIMIT_NOFILE raised to the hard one. Windows
// has no such small per-process limit on handles: a large number.
int raiseOpenFileLimit();

}  // namespace platform

#endif
