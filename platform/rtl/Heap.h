// How the C library's heap is set for the program's runs, once at start.
#pragma once

namespace rtl {

// Large blocks (a packet's text, a server reply, an archive job: a few
// megabytes each, made and let go once per packet) are taken from the heap
// and their memory is kept for the next one, rather than mapped from the
// system and unmapped each time: every fresh mapping is paid again page by
// page on first touch. Blocks of 32 MiB and more are still mapped, and free
// memory past 64 MiB at the top of the heap is still given back.
//
// Small blocks freed past the per-thread cache are merged with their free
// neighbours at once rather than parked in the heap's fast lists: a document
// tree lets go of hundreds of thousands of blocks at a time, and parked
// blocks are all swept and merged again by the next large request (a job
// text, a reply), which costs more than merging each as it comes.
void SetProgramHeap();

} // namespace rtl
