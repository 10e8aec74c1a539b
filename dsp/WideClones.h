#pragma once

/** Marks a function of plain loops to be compiled also for AVX-512 and AVX2 (eight and four
    lanes of double in place of two), the copy picked at load time for the processor. GCC
    would fuse multiplies and adds in the AVX-512 copy (C++ modes contract by default), so
    contraction is switched off for it: every copy gives the same bits. */
#if defined(__x86_64__) && defined(__has_attribute)
 #if __has_attribute(target_clones)
  #define KORVEL_WIDE_CLONES __attribute__ ((target_clones ("avx512f", "avx2", "default"), optimize ("fp-contract=off")))
 #endif
#endif
#ifndef KORVEL_WIDE_CLONES
 #define KORVEL_WIDE_CLONES
#endif
