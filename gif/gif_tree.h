/*
 * The GIF document tree: the in-memory mirror of a GIF stream through which
 * every GIF is written and read.
 *
 *   GifFile ── signature "GIF87a"
 *      ├── screen: GifScreen ── cmap: GifColorTable (global)
 *      └── blocks: list of GifBlock, in stream order
 *             ├── introducer ',' ── picture: GifPicture ── cmap (local), pixels
 *             └── introducer '!' ── extension: GifExtension ── subblocks
 *
 * Every record and every list is a sized block (image/sized.h), so a new
 * record has every number 0 and every reference none. A list is a sized block
 * of pointers; its entry count is sized_count(list, sizeof(pointer)).
 *
 * Ownership: the tree owns everything reachable from its root and the
 * destructors release all of it, children before parents. A caller may lend
 * memory to a tree by storing it in a `pixels` or `colors` field, or take a
 * part out for good, by setting the field back to none before destroying the
 * tree: the destructors skip fields that are none.
 */
#ifndef GIF_GIF_TREE_H
#define GIF_GIF_TREE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A global or local colour table. */
typedef struct GifColorTable {
  int32_t length;   /* entries the table declares; a written table has
                       colors holding at least this many words */
  uint32_t *colors; /* sized block of colour words 0x00RRGGBB; a top byte of
                       0xFF marks the transparent entry and never reaches a
                       file; none until the first entry is appended */
} GifColorTable;

/* The logical screen descriptor. */
typedef struct GifScreen {
  int32_t width;       /* 0..65535 */
  int32_t height;      /* 0..65535 */
  int32_t has_cmap;    /* global colour table present: 0 or non-zero */
  int32_t color_res;   /* bits per primary colour, 1..8 */
  int32_t sorted;      /* sort flag: 0 or non-zero */
  int32_t cmap_depth;  /* the global table has 2^cmap_depth entries, 1..8 */
  int32_t background;  /* background colour index, 0..255 */
  int32_t aspect;      /* pixel aspect ratio byte, 0..255 */
  GifColorTable *cmap; /* owned; always present, empty when has_cmap is 0 */
} GifScreen;

/* An image descriptor with its local colour table and its pixels. */
typedef struct GifPicture {
  int32_t left;        /* 0..65535 */
  int32_t top;         /* 0..65535 */
  int32_t width;       /* 0..65535 */
  int32_t height;      /* 0..65535 */
  int32_t has_cmap;    /* local colour table present: 0 or non-zero */
  int32_t interlaced;  /* 0: rows in order; non-zero: four-pass order */
  int32_t sorted;      /* sort flag of the local table */
  int32_t reserved;    /* bit 4 of the packed byte, 0 or 1 */
  int32_t cmap_depth;  /* local table exponent and LZW bits per pixel, 1..8 */
  GifColorTable *cmap; /* owned; always present, empty when has_cmap is 0 */
  uint8_t *pixels;     /* sized block of width * height colour indices, rows
                          in display order; owned (or lent); none until set */
} GifPicture;

/* An extension block: a label and its data sub-blocks. */
typedef struct GifExtension {
  int32_t label;       /* e.g. 0xF9, graphic control extension */
  uint8_t **subblocks; /* list of sized blocks of 1..255 bytes, owned */
} GifExtension;

/* One block after the screen descriptor. */
typedef struct GifBlock {
  int32_t introducer;      /* 0x2C ',' image, 0x21 '!' extension */
  GifPicture *picture;     /* owned; set for an image block */
  GifExtension *extension; /* owned; set for an extension block */
} GifBlock;

/* The root. */
typedef struct GifFile {
  char signature[7]; /* six characters and a terminating zero */
  GifScreen *screen; /* owned */
  GifBlock **blocks; /* list of GifBlock, owned, entries owned */
} GifFile;

/* Introducers and labels, as the stream spells them. */
#define GIF_INTRODUCER_IMAGE 0x2C     /* ',' */
#define GIF_INTRODUCER_EXTENSION 0x21 /* '!' */
#define GIF_TRAILER 0x3B              /* ';' */
#define GIF_LABEL_GRAPHIC_CONTROL 0xF9

/*
 * A new tree: signature "GIF87a", a screen with an empty colour table, no
 * blocks. Returns none when any of its records cannot be allocated (nothing
 * is leaked). The caller owns the tree and releases it with gif_destroy().
 */
GifFile *gif_create(void);

/*
 * A new screen with every field 0 and an empty colour table (length 0,
 * colors none). Returns none when either record cannot be allocated.
 */
GifScreen *gif_screen_create(void);

/*
 * A new picture with every field 0, an empty colour table and no pixels.
 * Returns none when either record cannot be allocated.
 */
GifPicture *gif_picture_create(void);

/*
 * GifBlock, GifExtension and sub-blocks have no constructor: allocate them
 * zeroed with sized_alloc(sizeof(record)) and fill them in. A sub-block is a
 * sized block of 1..255 bytes; an extension's list is grown one pointer at a
 * time with sized_push(), as gif_append_block() grows the block list.
 */

/*
 * Appends the block as the tree's last; the tree then owns it. The list may
 * move (gif->blocks is replaced).
 * Returns 1 on success. Returns 0 when the tree is none or the list cannot
 * grow: the tree is unchanged and the caller still owns the block.
 */
int gif_append_block(GifFile *gif, GifBlock *block);

/* The number of blocks in the tree's list; 0 for a tree of none. */
int32_t gif_block_count(const GifFile *gif);

/*
 * Destructors: each releases its record and everything it owns, skipping
 * fields that are none. Each accepts none and then does nothing.
 */
void gif_destroy(GifFile *gif);
void gif_screen_destroy(GifScreen *screen);
void gif_color_table_destroy(GifColorTable *table);
void gif_block_destroy(GifBlock *block);
void gif_picture_destroy(GifPicture *picture);
void gif_extension_destroy(GifExtension *extension);

#ifdef __cplusplus
}
#endif

#endif /* GIF_GIF_TREE_H */
