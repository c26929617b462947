#pragma once

// Failing storage for the fault tests, linked into the save-loop program only: its definitions of
// write, fsync, rename and their relatives take the place of the C library's for the whole
// process (SQLite's included) and pass every call through until armed.
//
// Armed, the calls that touch a path starting with `under` start failing once `budget` is spent: for
// writes the budget counts bytes (the write that crosses it is cut short, as on a disk that fills
// up), for syncs, renames and links it counts calls. Once failing, they keep failing, as a full or
// broken disk does, unless `times` limits the failures.

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kFailWrites = 1,   // write, pwrite, pwrite64, writev
  kFailSyncs = 2,    // fsync, fdatasync
  kFailRenames = 4,  // rename, renameat, renameat2, link, linkat
};

// error: the errno value the failing calls return (ENOSPC, EIO, ...). times: how many calls fail
// before everything passes again; 0 means for good. Copies `under`.
void failing_io_arm(int calls, int error, unsigned long long budget, const char* under, unsigned times);
void failing_io_disarm(void);
// How many calls have failed since the last arm.
unsigned long long failing_io_failures(void);
// From now on, every fsync and fdatasync writes the path it syncs, and a line feed, to fd.
void failing_io_log_syncs(int fd);

#ifdef __cplusplus
}
#endif
