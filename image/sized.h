/*
 * Sized blocks: the image library's one form of dynamic memory.
 *
 * A sized block is a zero-filled heap block that carries its own length.
 * Holders keep a pointer to the first data byte; the length sits in a header
 * word just before it:
 *
 *   allocation:  +----------------+----------------------------------------+
 *                | header (8 B)   | data area: cap(L) bytes                |
 *                | int32 length L |  L bytes in use | 1..4 zero bytes      |
 *                | 4 B padding    |                 |                      |
 *                +----------------+----------------------------------------+
 *                                 ^ the pointer every holder keeps
 *
 *   cap(L) = (L & ~3) + 4, the smallest multiple of 4 above L:
 *   cap(0) = 4, cap(3) = 4, cap(4) = 8, cap(5) = 8.
 *
 * The header is 8 bytes rather than 4 so that the data area is aligned for
 * pointers (lists of records are sized blocks too). The capacity rule and the
 * zero bytes are unchanged by that.
 *
 * Invariants, as long as holders write only within the length:
 *   - every byte from L up to cap(L) - 1 is zero, so the byte just past the
 *     data is always 0 (a block of characters is always terminated);
 *   - growth is exact, not geometric: a block is reallocated only when cap()
 *     changes, so growing by one byte reallocates once every four bytes and
 *     growing by four bytes reallocates every time.
 *
 * None (NULL) is the absent block: its length is 0 and it owns nothing.
 * Lengths are 32-bit signed: a request that is negative, or whose allocation
 * would not fit the length word, is refused with none.
 *
 * Ownership: whoever holds the pointer owns the block and releases it with
 * sized_free(). A block holding pointers to other blocks does not own them by
 * itself; the record that defines the list says who releases them.
 */
#ifndef IMAGE_SIZED_H
#define IMAGE_SIZED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Largest length a sized block can have. Kept a little below INT32_MAX so
 * that for every valid length L the capacity cap(L) and the whole
 * allocation, cap(L) + 8 bytes, stay within INT32_MAX as well.
 */
#define SIZED_MAX_LENGTH ((int32_t)0x7FFFFFF0)

/*
 * A new block of length n, every byte (and the padding up to cap(n)) zero.
 * sized_alloc(0) is a real block of length 0, not none.
 * Returns none when n is negative, above SIZED_MAX_LENGTH, or memory runs out.
 */
void *sized_alloc(int32_t n);

/* The length of a block; 0 for none. */
int32_t sized_length(const void *block);

/* Releases a block. None is ignored. */
void sized_free(void *block);

/*
 * Grows a block by n bytes; the n new bytes are zero. The block may move:
 * the holder must replace its pointer with the result.
 *   - n == 0 returns the block unchanged (none stays none), allocating nothing;
 *   - none with n > 0 gives a new block equal to sized_alloc(n).
 * Returns none when n is negative, the new length would exceed
 * SIZED_MAX_LENGTH, or memory runs out; the block passed in is then left
 * exactly as it was and still belongs to the caller.
 */
void *sized_resize(void *block, int32_t n);

/*
 * Appends the bytes of src after those of dst and returns dst, possibly moved.
 * An absent or empty src returns dst unchanged (none stays none); an absent
 * dst with a non-empty src gives a new block holding a copy of src. src is
 * never changed; it may be dst itself (the bytes are then repeated).
 * Returns none when memory runs out or the length would overflow; dst is then
 * left exactly as it was and still belongs to the caller.
 */
void *sized_append(void *dst, const void *src);

/*
 * Blocks as lists: a block holding entries of `size` bytes each (pointers,
 * colour words) is a list whose length is the entry count times `size`.
 */

/*
 * The number of whole entries of `size` bytes a block holds:
 * sized_length(block) / size. 0 for none, and for a size below 1.
 */
int32_t sized_count(const void *block, int32_t size);

/*
 * Appends one entry of `size` bytes, copied from `entry`, to the list `dst`
 * and returns dst, possibly moved (none gives a new one-entry list).
 * Returns none when size is below 1, entry is NULL, the length would exceed
 * SIZED_MAX_LENGTH or memory runs out; dst is then left exactly as it was
 * and still belongs to the caller. Each call grows the block by one entry:
 * code that appends many entries keeps a working list of its own.
 */
void *sized_push(void *dst, const void *entry, int32_t size);

#ifdef __cplusplus
}
#endif

#endif /* IMAGE_SIZED_H */
