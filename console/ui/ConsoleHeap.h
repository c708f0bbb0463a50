// The console's heap over an all-day run.
//
// glibc raises its mmap threshold each time a mapped block is freed, so that
// soon the information memo's document reallocates its text and fragment
// buffers (about 1 MB each, every few hundred cycles once the memo is full)
// inside the heap; the long-lived blocks allocated meanwhile (the information
// log's lines among them) pin the space those buffers leave behind, and the
// resident set grows by about a megabyte per 1,000 cycles beyond what is in
// use. A fixed threshold keeps every block of MappedBlockBytes or more in a
// mapping of its own that goes back to the system when the block is freed.
#pragma once

#include <cstddef>

constexpr size_t MappedBlockBytes = 128 * 1024; // glibc's own starting threshold

// Fixes the threshold; the program calls it first thing in main.
void SetUpConsoleHeap();
