// memory.h: the heap's free pages given back to the system.
//
// A backlog of queued requests makes the heap large (the folder's record of
// its names, about 130 bytes a request), and the C library's allocator keeps
// what is freed for later use, so the process would stay at the backlog's
// high-water mark for the rest of its run. give_back_free_memory() hands the
// free pages inside the heap back (their contents are dropped, the
// allocator's own lists stay), so that what stays resident is what is in
// use. It costs a walk of the free chunks and the first touch of each page
// given back when it is used again: call it after a burst, not per request.
// Never raises; where the C library has no such call it does nothing.
#pragma once

namespace dos {

void give_back_free_memory();

}  // namespace dos
