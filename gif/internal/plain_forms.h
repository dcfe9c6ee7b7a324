// The one switch between the codec's fast paths and their plain forms
// (internal to gif/ and its tests).
//
// Every fast path of gif/ has a plain form beside it that is obviously
// right: the LZW encoder's row loop (gif/internal/lzw_encode_plain.h), the
// LZW decoder's row and whole-picture loops (gif/internal/lzw_decode_plain.h),
// the reader's interlaced pictures decoded as one block, the block
// scanner's image descriptor taken straight from memory
// (gif/internal/gif_blocks.h), and the animation drawers' vector forms. A build configured with
// SHEET_PLAIN_CODERS=ON (the "plain" preset) defines GIF_PLAIN_CODERS=1, and then each of them runs
// its plain form alone, so the whole suite can run on either. Code asks kPlainForms, never the
// macro.
#ifndef GIF_INTERNAL_PLAIN_FORMS_H
#define GIF_INTERNAL_PLAIN_FORMS_H

#if defined(GIF_PLAIN_CODERS) && GIF_PLAIN_CODERS
inline constexpr bool kPlainForms = true;
#else
inline constexpr bool kPlainForms = false;
#endif

#endif  // GIF_INTERNAL_PLAIN_FORMS_H
