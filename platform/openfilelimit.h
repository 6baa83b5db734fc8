#ifndef KESTRIN_PLATFORM_OPENFILELIMIT_H
#define KESTRIN_PLATFORM_OPENFILELIMIT_H

namespace platform {

// Raises the number of files this process may hold open toward what the system allows it, and
// returns the number it may now hold. Linux: the soft RLIMIT_NOFILE raised to the hard one.
// Windows has no such small per-process limit on handles: a large number.
int raiseOpenFileLimit();

}  // namespace platform

#endif
