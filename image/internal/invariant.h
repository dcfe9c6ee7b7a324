/*
 * Invariants stated in code (internal; not a public header).
 *
 * SHEET_ASSERT(cond) states what must hold at that point, where a comment
 * would otherwise say it. Builds with SHEET_CHECK_INVARIANTS (the sanitizer
 * and fuzzing builds) test it and abort with the file, line and condition
 * when it fails; other builds compile it away, so it costs nothing in the
 * product and must never carry a side effect.
 */
#ifndef IMAGE_INVARIANT_H
#define IMAGE_INVARIANT_H

#if defined(SHEET_CHECK_INVARIANTS) && SHEET_CHECK_INVARIANTS
#include <stdio.h>
#include <stdlib.h>
#define SHEET_ASSERT(cond) \
  ((cond)                  \
       ? (void)0           \
       : (fprintf(stderr, "%s:%d: invariant failed: %s\n", __FILE__, __LINE__, #cond), abort()))
#else
#define SHEET_ASSERT(cond) ((void)0)
#endif

/*
 * The byte that SHEET_CHECK_INVARIANTS builds write over every block handed
 * out unfilled, so that a byte its caller forgets to write shows in the
 * result instead of reading as a plausible zero.
 */
#define SHEET_UNFILLED_BYTE 0xA5

#endif /* IMAGE_INVARIANT_H */
