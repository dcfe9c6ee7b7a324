/*
 * The heap seam of the sized blocks (internal; not a public header).
 *
 * Every heap call that sized.cpp makes goes through these functions, so that
 * tests can make the k-th allocation fail and can check that an operation
 * gave back everything it took.
 */
#ifndef IMAGE_HEAP_H
#define IMAGE_HEAP_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Like realloc(p, n): p NULL allocates. Returns NULL when the heap refuses or
 * when a failure armed by heap_fail_at() falls on this call; p is then left
 * as it was and still belongs to the caller.
 */
void *heap_realloc(void *p, size_t n);

/*
 * Like calloc(1, n): n zero bytes. Large blocks come from the system already
 * zero and cost no memory until they are written, so a picture that a file
 * declares huge but never fills stays cheap. Returns NULL when the heap
 * refuses or an armed failure falls on this call.
 */
void *heap_calloc(size_t n);

/* Like free(p); NULL is ignored. */
void heap_free(void *p);

/*
 * Arms a failure: the k-th heap_realloc or heap_calloc from now (k >= 1)
 * returns NULL, once;
 * later calls succeed again. k <= 0 disarms.
 */
void heap_fail_at(long k);

/*
 * Allocations not yet freed. Reallocating a live block does not change it;
 * a failed call does not change it.
 */
long heap_live(void);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_HEAP_H */
