#pragma once
// The allocator's setting for the whole process, made by both programs at
// start-up before any thread of theirs runs.

#include <malloc.h>

namespace pellorin {

// Command handlers run on a pool of 32 threads, and glibc gives each thread
// an arena of its own (up to eight per core) that keeps what it freed. A full
// traffic log's answer, megabytes of small blocks read once a second by the
// monitoring view, was thus held once per thread: hundreds of megabytes. Two
// arenas keep it in one place; the polls and answers are no slower for it.
inline void limit_malloc_arenas() { mallopt(M_ARENA_MAX, 2); }

}  // namespace pellorin
