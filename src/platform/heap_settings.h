#pragma once
// How the program's heap treats large blocks, set once at start, before any thread runs.
//
// A block of a megabyte or more (a large catalogue message, its compact list) is mapped on its
// own and given back to the system as soon as it is freed. Left to itself, the C library raises
// that bound to the size of each large block freed, and later blocks of that size then stay
// resident in the heap for the life of the program.

namespace qfu {

void configure_heap();

}  // namespace qfu
