// Animated GIFs: the animation record and the frame-by-frame decoder.
#include "gif/gif_anim.h"

extern "C" {

int32_t gif_anim_play_delay(int32_t delay) { return delay <= 1 ? 10 : delay; }

}  // extern "C"
