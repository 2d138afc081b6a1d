// How the C library's heap treats large blocks, set once at program start.
#pragma once

namespace rtl {

// Large blocks (a packet's text, a server reply, an archive job: a few
// megabytes each, made and let go once per packet) are taken from the heap
// and their memory is kept for the next one, rather than mapped from the
// system and unmapped each time: every fresh mapping is paid again page by
// page on first touch. Blocks of 32 MiB and more are still mapped, and free
// memory past 64 MiB at the top of the heap is still given back.
void KeepLargeBlocksInHeap();

} // namespace rtl
