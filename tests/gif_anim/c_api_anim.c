/* The animation and whole-stream reading headers used from C99. */
#include <stdio.h>
#include <string.h>

#include "gif/gif_anim.h"
#include "gif/gif_read.h"
#include "gif/gif_tree.h"

/* Checks the play delays and constants first, then reads a two-image GIF from memory and compares
   its pixels; the first mismatch exits with 1, before "ok" is printed. */
int main(void) {
  /* A 1 x 1 GIF89a of two images. */
  static const unsigned char file[] = {
      'G',  'I', 'F',  '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0,    0,    0,    0,    255,
      255,  255, 0x2C, 0,   0,   0,   0, 1, 0, 1, 0,    0, 2,    2,    0x4C, 0x01, 0,
      0x2C, 0,   0,    0,   0,   1,   0, 1, 0, 0, 2,    2, 0x44, 0x01, 0,    0x3B};
  GifFrame frame;
  GifAnimation animation;
  GifBudget budget;
  GifFile *gif;
  int result = 99;
  memset(&frame, 0, sizeof frame);
  memset(&animation, 0, sizeof animation);
  budget.frame_pixels = 0;
  budget.total_pixels = 0;
  if (gif_anim_play_delay(0) != 10 || gif_anim_play_delay(1) != 10 || gif_anim_play_delay(2) != 2)
    return 1;
  /* A negative once value cannot collide with a loop count stored in a file, 0 to 65535. */
  if (GIF_DISPOSE_PREVIOUS != 3 || GIF_LOOP_FOREVER != 0 || GIF_LOOP_ONCE >= 0) return 1;
  gif = gif_read_all_memory(file, sizeof file, &budget, &result);
  if (!gif || result != GIF_READ_OK || gif_block_count(gif) != 2) return 1;
  /* Codes are 3 bits, low bits first: 0x4C 0x01 gives 4 (clear), 1, 5 (end); 0x44 0x01 gives 4, 0,
     5. */
  if (gif->blocks[0]->picture->pixels[0] != 1 || gif->blocks[1]->picture->pixels[0] != 0) return 1;
  gif_destroy(gif);
  puts("ok");
  return 0;
}
