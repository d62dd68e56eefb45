// Counts the heap allocations made while a whole accepted load runs in process, and tells
// which of them the loader's own modules (quarn/, ilib/, platform/) made, directly or through
// the C library, from the innermost frame of this program on each allocation's stack.
#ifndef BENCH_REPORT_HEAP_COUNT_H
#define BENCH_REPORT_HEAP_COUNT_H

void report_load_allocations();

#endif
