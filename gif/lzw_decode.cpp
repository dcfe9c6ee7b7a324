// The LZW decoder of GIF image data.
//
// The table. Each code has an entry: its string's length and first six
// pixels in one word (`strings`), the code it extends and its last pixel
// (`prefix`, `suffix`, for walking a string back to front), and, while a
// whole picture is decoded, where the string stands in it (`positions`).
// Roots are set up once per picture and never change. A slot s counts as
// defined when it lies below the slot the current code defines
// (running_code - 2) and its length is not 0: every code taken either
// defines its slot or leaves it with length 0, so a clear code only moves
// running_code back and rewrites nothing. A defined slot extends a code
// below it, so every walk ends at a root after length - 1 links, and
// lengths stay below 4095.
//
// Two ways through the data, giving the same pixels:
//   - row by row (lzw_decode_row): the bit reader takes the current sub-block
//     eight bytes at a time, the string step writes each string straight into
//     the row, and the row ledger keeps what the rows share (the code handled
//     last, the pixels of a string that ran past the row's end on `stack`);
//   - a whole picture (lzw_decode_picture): the data is gathered out of its
//     sub-blocks in bulk, through a window where the stream can be read
//     again, into one block where not, and strings are written forward across
//     rows, short ones as one 8-byte store, long ones copied from where they
//     already stand in the picture. No row is tracked while codes decode:
//     the few streams that abandon a row, or end one a pixel short before the
//     picture's end, are decoded again row by row from the start (see
//     decode_picture()).
#include "gif/lzw_decode.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>

#include "gif/gif_read.h"
#include "gif/internal/gif_source.h"
#include "gif/internal/lzw_decode_plain.h"
#include "gif/internal/plain_forms.h"
#include "image/internal/byte_order.h"
#include "image/sized.h"

using gif_source::Source;

namespace {

// The working state, all of it the decoder's own.
using State = decltype(LzwDecoder::private_impl);

constexpr uint32_t kCodeMask[LZW_MAX_BITS + 1] = {
    0x000, 0x001, 0x003, 0x007, 0x00F, 0x01F, 0x03F,
    0x07F, 0x0FF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

constexpr int32_t kLastSlot = LZW_TABLE_SIZE - 1;  // 4095
// running_code stops here: slot running_code - 2 = 4096 does not exist (its
// entries take what would be defined there), so no code can be "the one
// being defined", and the counter cannot overflow.
constexpr int32_t kRunningCap = LZW_TABLE_SIZE + 2;
constexpr int32_t kMaxMinCodeSize = 11;

bool started(const State *d) {
  return !d->damaged && d->code_size >= 1 && d->code_size <= LZW_MAX_BITS &&
         d->min_code_size >= 0 && d->min_code_size <= kMaxMinCodeSize;
}

// ---- Table entries ----

// A word of `strings`: pixels in bytes 0..5 (first pixel lowest, 0 past the
// string's end), the length in the top 16 bits.
constexpr int32_t kWordPixels = 6;
constexpr uint64_t kOneLonger = uint64_t{1} << 48;
inline int32_t length_of(uint64_t word) { return static_cast<int32_t>(word >> 48); }
inline uint8_t first_of(uint64_t word) { return static_cast<uint8_t>(word); }

// The word of a string one pixel longer.
inline uint64_t extended(uint64_t word, uint8_t pixel) {
  const int32_t len = length_of(word);
  const uint64_t added =
      len < kWordPixels ? static_cast<uint64_t>(pixel) << (8 * len & 63) : 0;
  return (word | added) + kOneLonger;
}

// The first n (at most 6) pixels of a word, and not a byte more.
inline void put_word(uint8_t *dst, uint64_t word, int32_t n) {
  for (int32_t i = 0; i < n; i++) dst[i] = static_cast<uint8_t>(word >> (8 * i));
}

// The string of defined code c, of length n, written at dst back to front
// (forward: false) or last pixel first (forward: true). The walk takes
// exactly n - 1 links and ends at a root, whose pixel is its code's low 8
// bits.
inline void walk_string(const State *d, uint8_t *dst, int32_t c, int32_t n, bool forward) {
  for (int32_t i = 0; i < n - 1; i++) {
    dst[forward ? n - 1 - i : i] = d->suffix[c];
    c = d->prefix[c] & kLastSlot;
  }
  dst[forward ? 0 : n - 1] = static_cast<uint8_t>(c);
}

// What a clear code sets: the narrowest codes, every slot free.
void restart_codes(State *d) {
  d->running_code = d->end_code + 1;
  d->code_size = d->min_code_size + 1;
  d->code_limit = 1 << d->code_size;
}

// ---- Sub-blocks ----

// n bytes of a sub-block into buffer: how many the source held. With
// LZW_DAMAGE_STOPS (stops) that is all the data has; else bytes past the end
// read 0 and count as data.
inline int32_t read_sub_block(Source *stream, uint8_t *buffer, int32_t n, bool stops) {
  const auto got = static_cast<int32_t>(gif_source::read_some(stream, buffer, static_cast<size_t>(n)));
  if (got == n || stops) return got;
  std::memset(buffer + got, 0, static_cast<size_t>(n - got));
  return n;
}

// Reads the next data sub-block into buffer (from replay while it lasts);
// false, with end_of_data set, at the zero-length one (or, with
// LZW_DAMAGE_STOPS, where the source ends).
bool next_sub_block(Source *stream, State *d) {
  int32_t n;
  if (d->replay_left > 0) {
    n = d->replay_left < 255 ? d->replay_left : 255;
    std::memcpy(d->buffer, d->replay, static_cast<size_t>(n));
    d->replay += n;
    d->replay_left -= n;
  } else if (d->replay_ended) {
    n = 0;
  } else {
    n = gif_get_byte(stream);
    if (n > 0) n = read_sub_block(stream, d->buffer, n, d->stops != 0);
  }
  d->buffer_pos = 0;
  d->buffer_size = n;
  if (n == 0) d->end_of_data = 1;
  return n != 0;
}

// ---- Row by row: the bit reader ----

// Codes from the sub-blocks, the reader's state in locals while a row is
// decoded (the row is bytes and may alias anything, so fields would be
// reloaded after every store). Bits come eight bytes at a time while the
// current sub-block holds that many; the next sub-block is read only when
// the bits held do not make a code, as a byte-at-a-time reader would. save()
// hands back the whole bytes read ahead, so between calls the record holds
// fewer than 8 bits, as that reader leaves it.
struct RowCodes {
  Source *stream;
  State *d;
  uint64_t bits;
  int32_t nbits, pos, size;
  int32_t running, code_size, limit;
  bool stops;           // LZW_DAMAGE_STOPS: no bytes past the data
  bool starved = false; // with stops: the data ended before a whole code

  RowCodes(Source *s, State *st) : stream(s), d(st), stops(st->stops != 0) {
    nbits = d->bit_count;
    bits = d->bit_buffer;
    if (nbits < 0 || nbits > 7) nbits = 0, bits = 0;  // a record changed by hand
    bits &= (uint64_t{1} << nbits) - 1;
    size = d->buffer_size;
    if (size < 0 || size > 255) size = 0;
    pos = d->buffer_pos;
    if (pos < 0 || pos > size) pos = size;
    running = d->running_code;
    code_size = d->code_size;
    limit = d->code_limit;
  }

  void refill() {
    if (size - pos >= 8) {
      bits |= le64_load(d->buffer + pos) << nbits;
      const int32_t take = (63 - nbits) >> 3;
      pos += take;
      nbits += 8 * take;
      bits &= (uint64_t{1} << nbits) - 1;
      return;
    }
    while (nbits < code_size) {
      uint64_t byte = 0;
      if (d->end_of_data) {
        // every byte past the data reads 0, or there is none
      } else if (pos < size) {
        byte = d->buffer[pos++];
      } else if (next_sub_block(stream, d)) {
        size = d->buffer_size;
        byte = d->buffer[0];
        pos = 1;
      } else {
        size = pos = 0;
      }
      if (d->end_of_data && stops) {
        starved = true;
        return;
      }
      bits |= byte << nbits;
      nbits += 8;
    }
  }

  // The next code; raises running (to at most 4098) and widens the codes.
  // -1, taking nothing, when the data stops before a whole code.
  int32_t take() {
    if (nbits < code_size) {
      refill();
      if (starved) return -1;
    }
    const auto code = static_cast<int32_t>(bits & kCodeMask[code_size]);
    bits >>= code_size;
    nbits -= code_size;
    if (running < kRunningCap) running++;
    if (running > limit && code_size < LZW_MAX_BITS) {
      limit <<= 1;
      code_size++;
    }
    return code;
  }

  void clear(int32_t min_code_size, int32_t end_code) {
    running = end_code + 1;
    code_size = min_code_size + 1;
    limit = 1 << code_size;
  }

  void save() {
    if (!d->end_of_data) pos -= nbits >> 3;  // bytes of the current sub-block
    nbits &= 7;
    d->bit_count = nbits;
    d->bit_buffer = static_cast<uint32_t>(bits & ((uint64_t{1} << nbits) - 1));
    d->buffer_pos = pos;
    d->buffer_size = size;
    d->running_code = running;
    d->code_size = code_size;
    d->code_limit = limit;
  }
};

// ---- Row by row: the string step and the row ledger ----
//
// What one row leaves to the next: the code handled last (prev_code) and the
// pixels of a string that ran past the row's end, kept on `stack` last pixel
// first (stack_count of them; the next row starts by taking them). A row
// ends in one of three ways:
//   - complete: every pixel written, or the end code with exactly one pixel
//     left (that pixel is passed over). It leaves its own last code and
//     waiting pixels.
//   - abandoned: an end code earlier in the row, or a code that is neither
//     defined nor the one being defined at this very step. The rest of the
//     row is not touched, and the row leaves what it found: the next row
//     takes the same number of waiting pixels as this one did and goes on
//     from the same last code (none, if the row held a clear code). Only the
//     pixels on the stack are not the same: every string of the abandoned row
//     but a root's was put on the stack last pixel first, over whatever lay
//     there, so the next row takes those strings' last pixels where they
//     overlap.
//   - damaged from the start (minimum code size above 11): nothing is written.
// Codes keep being taken across rows whatever happens; bytes past the data
// read 0. With LZW_DAMAGE_STOPS an abandoned row ends the data instead (so
// does an end code with one pixel left, and the data's end before a whole
// code): `stopped` keeps why, and later rows write nothing.
LzwProgress decode_row(Source *stream, State *d, uint8_t *row, const int32_t count) {
  if (d->stopped) return {0, d->stopped};
  RowCodes in(stream, d);
  const int32_t clear = d->clear_code;
  const int32_t end = d->end_code;
  const auto stop = [&](int32_t j, int32_t why) -> LzwProgress {
    in.save();
    if (d->stops) d->stopped = why;
    return {j, why};
  };

  // The waiting pixels first.
  int32_t waiting = d->stack_count;
  if (waiting < 0 || waiting > LZW_TABLE_SIZE) waiting = 0;  // a record changed by hand
  int32_t j = 0;
  while (waiting > 0 && j < count) row[j++] = d->stack[--waiting];
  if (j == count) {  // complete without a code
    d->stack_count = waiting;
    in.save();
    return {count, LZW_STOP_NONE};
  }
  // If this row is abandoned, the next one takes this many pixels from the
  // stack again: each string written here is mirrored there as far.
  const int32_t kept = d->stack_count;
  // Long strings are copied from where they were written earlier in this
  // row: positions below base belong to other rows (other memory).
  if (d->row_base < 0 || d->row_base > INT32_MAX - count) {
    for (int32_t &at : d->positions) at = -1;
    d->row_base = 0;
  }
  const int32_t base = d->row_base;
  d->row_base = base + count;

  int32_t prev = d->prev_code;
  if (prev < 0 || prev > kLastSlot || prev == clear || prev == end) prev = LZW_NO_CODE;
  int32_t prev_at = -1;  // where the last string starts in this row, if it does
  for (;;) {
    const int32_t code = in.take();
    if (code < 0) {  // the data ended (with LZW_DAMAGE_STOPS only)
      d->stack_count = waiting;
      return stop(j, LZW_STOP_DATA_ENDED);
    }
    const int32_t slot = in.running - 2;  // what this code defines (4096: nothing)
    uint64_t word;
    if (code < slot && length_of(word = d->strings[code]) != 0) {
      // a root or a defined slot
    } else if (code == slot && prev != LZW_NO_CODE) {
      // the slot being defined: the last code's string and its first pixel
      word = extended(d->strings[prev], first_of(d->strings[prev]));
    } else {
      d->strings[slot] = 0;  // no slot defined at this step
      if (code == clear) {
        in.clear(d->min_code_size, end);
        prev = d->prev_code = LZW_NO_CODE;  // at once, even if the row is abandoned
        continue;
      }
      if (d->stops) {
        d->stack_count = waiting;
        d->prev_code = prev;
        return stop(j, code == end ? LZW_STOP_END_CODE : LZW_STOP_BAD_CODE);
      }
      if (code == end && j == count - 1) {  // one pixel short: complete
        d->prev_code = prev;
        d->stack_count = 0;
        in.save();
        return {j, LZW_STOP_END_CODE};
      }
      return stop(j, code == end ? LZW_STOP_END_CODE : LZW_STOP_BAD_CODE);  // abandoned
    }

    // The slot this code defines.
    if (prev != LZW_NO_CODE) {
      d->strings[slot] = extended(d->strings[prev], first_of(word));
      d->prefix[slot] = static_cast<uint16_t>(prev);
      d->suffix[slot] = first_of(word);
      // The last string stands right before this one when written in this
      // row; the first pixel of this one comes next, just below.
      d->positions[slot] = prev_at >= 0 ? base + prev_at : -1;
    } else {
      d->strings[slot] = 0;
    }
    prev = code;

    // Its string.
    const int32_t len = length_of(word);
    if (len > count - j) {
      // Past the row's end: the whole string on the stack, the row's part
      // taken from it, the rest waiting for the next row.
      walk_string(d, d->stack, code, len, false);
      waiting = len;
      while (j < count) row[j++] = d->stack[--waiting];
      d->prev_code = prev;
      d->stack_count = waiting;
      in.save();
      return {count, LZW_STOP_NONE};
    }
    uint8_t *dst = row + j;
    if (len <= kWordPixels) {
      put_word(dst, word, len);
    } else if (d->positions[code] >= base && d->positions[code] - base <= j - len) {
      std::memcpy(dst, row + (d->positions[code] - base), static_cast<size_t>(len));
    } else if (code == slot && prev_at >= 0) {
      // The slot being defined: the last string, right before, and its
      // first pixel.
      std::memcpy(dst, row + prev_at, static_cast<size_t>(len - 1));
      dst[len - 1] = first_of(word);
    } else {
      walk_string(d, dst, code, len, true);
      d->positions[code] = base + j;
    }
    // A root goes straight into the row; every other string goes through
    // the stack.
    const int32_t mirrored = code < clear ? 0 : len < kept ? len : kept;
    for (int32_t i = 0; i < mirrored; i++) d->stack[i] = dst[len - 1 - i];
    prev_at = j;
    j += len;
    if (j == count) break;
  }
  d->prev_code = prev;
  d->stack_count = 0;
  in.save();
  return {count, LZW_STOP_NONE};
}

// ---- A whole picture: the data out of its sub-blocks ----

// The image data gathered so far, without framing, after kLead bytes of
// lead (so that the last 8 bytes before `length` never start before the
// block, however little data there is) and with at least kPad zero bytes
// past `length`. Where the stream can be read again from the start of the
// data, the data passes through a window (the bytes already taken are
// dropped when it fills, but for kLead of them); elsewhere it all stays in a
// sized block, to be handed out again should the picture have to be decoded
// row by row.
constexpr int32_t kLead = 8;
constexpr int32_t kPad = 16;
constexpr int32_t kWindow = 16384;
constexpr int32_t kGatherStep = 32768;
struct Gathered {
  uint8_t *data = nullptr;  // the window, or a sized block
  int32_t length = kLead;   // the lead and the data
  bool ended = false;   // the zero-length sub-block (or the end of the file) met
  bool failed = false;  // memory ran out before the next sub-block was read
  bool stops = false;   // LZW_DAMAGE_STOPS: the data ends with the source
  int64_t start = -1;   // where the data starts in the stream, when windowed
};

// Gathers sub-blocks until the window is full (keeping its bytes from
// `keep` - kLead on, moved to its front), or kGatherStep more bytes are held in the
// block, or the data ends. Returns where the byte at `keep` now stands. Room
// for a whole sub-block is made before its length byte is read, so when
// memory runs out no byte of the stream is lost: it is all in `data` or
// still in the stream.
int64_t gather(Source *stream, Gathered &g, int64_t keep) {
  int32_t goal;
  if (g.start >= 0) {
    const auto kept = static_cast<int32_t>(g.length - keep + kLead);
    std::memmove(g.data, g.data + keep - kLead, static_cast<size_t>(kept));
    g.length = kept;
    keep = kLead;
    goal = kWindow - 255;
  } else {
    goal = g.length + kGatherStep;
  }
  while (!g.ended && !g.failed && g.length < goal) {
    const int32_t cap = g.start >= 0 ? kWindow + kPad : sized_length(g.data);
    if (g.length + 255 + kPad > cap) {
      const int32_t grow = cap < kGatherStep ? kGatherStep : cap;
      void *bigger = cap > SIZED_MAX_LENGTH - grow ? nullptr : sized_resize(g.data, grow);
      if (!bigger) {
        g.failed = true;
        break;
      }
      g.data = static_cast<uint8_t *>(bigger);
    }
    const int32_t n = gif_get_byte(stream);
    if (n == 0) {
      g.ended = true;
      break;
    }
    const int32_t got = read_sub_block(stream, g.data + g.length, n, g.stops);
    g.length += got;
    if (got < n) {  // the source ended inside the sub-block
      g.ended = true;
      break;
    }
  }
  if (g.ended && g.data) std::memset(g.data + g.length, 0, kPad);
  return keep;
}

// ---- A whole picture: codes straight from the gathered data ----

enum class Outcome {
  tail,    // fewer than kSlack pixels left: go on with exact writes
  done,    // every pixel written, or every further one would be 0
  stopped, // LZW_DAMAGE_STOPS: the data stopped (Flat::stop says why)
  again,   // decode the picture again row by row (an abandoned row, an end
           // code a pixel short of a row's end before the last row, memory)
};

// Strings are written with up to 31 bytes of overshoot while this much room
// is left; the bytes past a string's end are written over by the next one,
// or put back to 0 where decoding stops.
constexpr int32_t kSlack = 32;

// What the fast way keeps free past the next pixel where it checks: the
// overshoot, and 63 short strings (a top-up of 56 bits or more holds at most
// 63 codes, each of at least 1 bit, each short string at most 6 pixels).
constexpr int32_t kRunRoom = kSlack + 63 * kWordPixels;

// 32 bytes, all loaded before any is stored: the source may run into the
// destination.
inline void copy32(uint8_t *dst, const uint8_t *src) {
  struct Half {
    uint64_t a, b;
  } lo, hi;
  std::memcpy(&lo, src, 16);
  std::memcpy(&hi, src + 16, 16);
  std::memcpy(dst, &lo, 16);
  std::memcpy(dst + 16, &hi, 16);
}

// The decoding state of a whole picture between the stages of decode_flat.
struct Flat {
  uint8_t *out;
  int32_t width, total;
  Gathered g;
  int64_t in;     // offset of the next byte of g.data to load into bits
  uint64_t bits;  // held bits, the oldest lowest (junk above nbits repeats
                  // the bytes from `in` on)
  int32_t nbits;
  int32_t slot;       // what the last code defined: running_code - 2
  int32_t code_size;
  int32_t slot_alarm; // past this the codes widen, or the table is full
  int32_t p;          // next pixel
  uint64_t prev_word; // the last code's string, or kNoWord
  int32_t prev_at;    // where it stands (where the next one starts, after a
                      // clear code)
  int32_t stop;       // why the data stopped short (LZW_STOP_), if it did
};

// The word of "no code": extending it gives 0, no string, so the code after
// a clear code defines nothing without a test.
constexpr uint64_t kNoWord = uint64_t{0xFFFF} << 48;

// The whole-picture way keeps the last word in the form its extension
// wants: the word one pixel longer with no pixel added (`base`, 0 for "no
// code"), and what a pixel is multiplied by to land after its last one
// (`place`, 0 when the word has no room for it), so that
// extended(word, pixel) == base + pixel * place with no test.
constexpr uint64_t kPlace[8] = {1,
                                uint64_t{1} << 8,
                                uint64_t{1} << 16,
                                uint64_t{1} << 24,
                                uint64_t{1} << 32,
                                uint64_t{1} << 40,
                                0,
                                0};
inline uint64_t place_of(uint64_t word) {
  const auto len = static_cast<uint32_t>(length_of(word));
  return len < kWordPixels ? kPlace[len] : 0;
}

// The last place an 8-byte load may start: the data's last 8 bytes, or
// while the data is read leniently and has ended, the zeros past it too.
inline const uint8_t *last_load(const Gathered &g, bool stops) {
  return g.data + g.length - (g.ended && !stops ? 0 : 8);
}

// The slot past which codes widen (the slot of running_code = code_limit),
// or, at 12 bits, the full table's 4096.
inline int32_t slot_alarm(int32_t code_size) {
  return code_size < LZW_MAX_BITS ? (1 << code_size) - 2 : LZW_TABLE_SIZE;
}

// The state run<false> hands to its groups of codes.
struct Hot {
  const uint8_t *data;     // the gathered data
  const uint8_t *in;       // as in run<>; at most in_last
  const uint8_t *in_last;
  uint64_t bits;
  uint32_t nbits;
  uint32_t alarm;
  uint64_t slot;
  int64_t p;
  uint64_t prev_base;
  uint64_t prev_place;
  int64_t prev_at;
};

// Codes of kCodeSize bits in groups of as many as one 8-byte load holds,
// read at their bit position in the data, while the group has room in the
// picture and in the data and defines no slot past the widening: no
// per-code test for the top-up or the width. A code other than a defined
// one or the slot being defined (a clear or end code, an undefined one, the
// slot being defined just after a clear code) is left unread for
// run<false>'s own step, and so is everything once a long string leaves
// too little room.
// How far groups<> unrolls its loop over a group: the fewest instructions
// a code for each compiler (bench/cachegrind.sh, photo and noise: g++ 31.0
// at 2, 28.0 at 4, 29.3 at 5, 29.5 at 6 and more; clang 33.5 at 2, 29.2 at
// 4, 27.1 at 8).
#if defined(__clang__)
#define LZW_GROUP_UNROLL _Pragma("GCC unroll 8")
#else
#define LZW_GROUP_UNROLL _Pragma("GCC unroll 4")
#endif

template <uint32_t kCodeSize>
[[gnu::noinline]] void groups(State *d, uint8_t *const out, int64_t total, Hot &h) {
  constexpr uint32_t kGroup = 56 / kCodeSize;
  constexpr uint64_t kMask = (uint64_t{1} << kCodeSize) - 1;
  const uint8_t *const data = h.data;
  // Bit position of the next code; every code taken moves it and the slot
  // counter together.
  uint64_t pos = static_cast<uint64_t>(h.in - data) * 8 - h.nbits;
  const auto pos_last = static_cast<int64_t>(h.in_last - data) * 8 + 7;  // loads stay in
  if (static_cast<int64_t>(pos) > pos_last) return;
  uint64_t slot = h.slot;
  // The last slot a group may start from: no widening inside it (nor in
  // the slot after it, whose position is set ahead), and its load within
  // the data.
  const int64_t last_start =
      std::min<int64_t>(int64_t{h.alarm} - kGroup - 1,
                        static_cast<int64_t>(slot) + (pos_last - static_cast<int64_t>(pos)) / kCodeSize);
  int64_t p = h.p;
  uint64_t prev_base = h.prev_base;
  uint64_t prev_place = h.prev_place;
  const int64_t fast_end = total - kRunRoom;
  // Where the last string starts is kept as the position of the slot the
  // next code defines, set ahead.
  if (static_cast<int64_t>(slot) <= last_start)
    d->positions[slot + 1] = static_cast<int32_t>(h.prev_at);

  // kPlace in the frame: indexed off the stack pointer, it takes no
  // register for its address in the loop.
  uint64_t place[8];
  std::memcpy(place, kPlace, sizeof place);
  // The first slot of the group being read: where a code left unread
  // stands follows from it.
  uint64_t first = slot;
  while (p <= fast_end && static_cast<int64_t>(slot) <= last_start) {
    uint64_t bits = le64_load(data + (pos >> 3)) >> (pos & 7);
    first = slot;
    // Every way out of the group but its last code leaves through `left`
    // (a code left unread, or no room after a long string), so the short
    // string's step is the loop's whole body; unrolled, so that no value
    // carried from code to code is moved between registers.
    LZW_GROUP_UNROLL
    for (uint32_t i = 0; i < kGroup; i++) {
      const uint64_t code = bits & kMask;
      // The slot this code defines; taken back when the code is left unread.
      const uint64_t at = ++slot;
      uint64_t word;
      if (code < at) [[likely]] {
        word = d->strings[code];
      } else if (code == at && prev_base != 0) {
        // The slot being defined: the last string and its own first pixel.
        word = prev_base + first_of(prev_base) * prev_place;
      } else {
        slot--;
        goto left;
      }
      const auto len = static_cast<uint32_t>(length_of(word));
      // (for the slot being defined, the new word is `word` itself)
      const uint64_t defined = prev_base + first_of(word) * prev_place;
      if (len - 1 < static_cast<uint32_t>(kWordPixels)) [[likely]] {
        d->positions[at + 1] = static_cast<int32_t>(p);
        d->strings[at] = defined;
        le64_store(out + p, word);
        prev_base = word + kOneLonger;
        prev_place = place[len];
        p += len;
        bits >>= kCodeSize;
        continue;
      }
      if (len == 0) {  // the clear or end code: back to run<false>'s step
        slot--;
        goto left;
      }
      // A long string (see run<>).
      const int64_t from = d->positions[code < at ? code : at];
      d->positions[at + 1] = static_cast<int32_t>(p);
      d->strings[at] = defined;
      bits >>= kCodeSize;
      const int64_t room = total - p;
      uint8_t *const dst = out + p;
      const uint8_t *const src = out + from;
      const int64_t n = code == at ? len - 1 : len;
      prev_base = word + kOneLonger;
      prev_place = 0;
      if (n <= room - kSlack) {
        for (int64_t k = 0; k < n; k += 32) copy32(dst + k, src + k);
        dst[n] = first_of(word);
        p += len;
      } else {
        std::memcpy(dst, src, static_cast<size_t>(n < room ? n : room));
        if (code == at && n < room) dst[n] = first_of(word);
        p += len < room ? len : room;
      }
      if (p > fast_end) goto left;
    }
    pos += kGroup * kCodeSize;
  }
  goto back;
left:
  pos += (slot - first) * kCodeSize;
back:
  // Back to run<>'s bits: what is left of the byte the next code starts in.
  const uint64_t byte = pos >> 3;
  const uint32_t used = pos & 7;
  h.in = data + byte + 1;
  h.bits = data[byte] >> used;
  h.nbits = 8 - used;
  h.p = p;
  h.prev_base = prev_base;
  h.prev_place = prev_place;
  if (slot != h.slot) h.prev_at = d->positions[slot + 1];
  h.slot = slot;
}

// groups<> for each code size (started() keeps it within 1..12).
constexpr void (*kGroups[LZW_MAX_BITS + 1])(State *, uint8_t *, int64_t, Hot &) = {
    nullptr,    groups<1>,  groups<2>,  groups<3>, groups<4>,  groups<5>, groups<6>,
    groups<7>,  groups<8>,  groups<9>,  groups<10>, groups<11>, groups<12>};

// Codes from the gathered data until the picture is done, fewer than
// kSlack pixels are left (kTail false), or a row would be abandoned. The
// state lives in locals while codes decode: the picture is bytes and may
// alias anything.
//
// Every code but the slot being defined and the undefined ones above it
// takes the first branch, which sets the new slot's position before it knows
// what the code is: the clear and end codes have length 0, which sends them
// from the long way to the rare cases, and what was set in their step is
// never read (a clear code moves the slot counter back below it, an end code
// ends this way of decoding).
template <bool kTail>
[[gnu::noinline]] Outcome run(Source *stream, State *d, Flat &f) {
  const int64_t total = f.total;
  uint8_t *const out = f.out;
  // The next byte to load; loads of 8 bytes stay within the data (and, but
  // where the data stops at damage, the zeros past its end) up to in_last.
  // The data holds at least 8 bytes unless it has ended (see decode_flat).
  const bool stops = d->stops != 0;
  const uint8_t *in = f.g.data + f.in;
  const uint8_t *in_last = last_load(f.g, stops);
  uint64_t bits = f.bits;
  uint32_t nbits = static_cast<uint32_t>(f.nbits);
  uint64_t slot = static_cast<uint32_t>(f.slot);
  uint32_t code_size = static_cast<uint32_t>(f.code_size);
  uint64_t mask = kCodeMask[code_size];
  uint32_t alarm = static_cast<uint32_t>(f.slot_alarm);
  int64_t p = f.p;
  // The last code's word, kept as its extension wants it (see kPlace).
  uint64_t prev_base = f.prev_word + kOneLonger;
  uint64_t prev_place = place_of(f.prev_word);
  int64_t prev_at = f.prev_at;
  const int64_t fast_end = total - kRunRoom;
  Outcome outcome = Outcome::done;

  for (;;) {
    if (kTail && p >= total) break;

    if constexpr (!kTail) {
      Hot h{f.g.data, in, in_last, bits, nbits, alarm, slot, p, prev_base, prev_place, prev_at};
      if (in <= in_last) kGroups[code_size](d, out, total, h);
      in = h.in;
      bits = h.bits;
      nbits = h.nbits;
      slot = h.slot;
      p = h.p;
      prev_base = h.prev_base;
      prev_place = h.prev_place;
      prev_at = h.prev_at;
      if (p > fast_end) {
        outcome = Outcome::tail;
        break;
      }
    }

    // ---- the next code ----
    if (nbits < code_size) {
      // Room is checked here and after a long string only: between two
      // top-ups at most 63 codes of at most 6 pixels each come (kRunRoom).
      if (!kTail && p > fast_end) {
        outcome = Outcome::tail;
        break;
      }
      if (in > in_last) [[unlikely]] {
        if (!f.g.ended && !f.g.failed) {
          const int64_t at = gather(stream, f.g, in - f.g.data);  // data may move
          in = f.g.data + at;
          in_last = last_load(f.g, stops);
        }
        if (in > in_last) {
          if (!f.g.ended) {  // memory ran out: the rest comes row by row
            outcome = Outcome::again;
            break;
          }
          if (stops) {
            // Fewer than 8 bytes left: a byte at a time, and no code made
            // of bits past the data. (The bits held past nbits are the
            // bytes from `in` on, or 0.)
            const uint8_t *const data_end = f.g.data + f.g.length;
            while (nbits < code_size && in < data_end) {
              bits |= uint64_t{*in++} << nbits;
              nbits += 8;
            }
            if (nbits < code_size) {
              outcome = Outcome::stopped;
              f.stop = LZW_STOP_DATA_ENDED;
              break;
            }
            goto topped_up;
          }
          if (bits == 0) break;  // every further code is 0
          in = in_last;          // zeros all the same
        }
      }
      {
        bits |= le64_load(in) << nbits;
        const uint32_t take = (63 - nbits) >> 3;
        in += take;
        nbits += 8 * take;
      }
    topped_up:;
    }
    const uint64_t code = bits & mask;
    bits >>= code_size;
    nbits -= code_size;
    slot++;
    if (slot > alarm) [[unlikely]] {
      if (code_size < LZW_MAX_BITS) {
        code_size++;
        mask = kCodeMask[code_size];
        alarm = static_cast<uint32_t>(slot_alarm(static_cast<int32_t>(code_size)));
      } else {
        slot = LZW_TABLE_SIZE;  // full: what would be defined goes nowhere
      }
    }

    // ---- its string, and the slot it defines ----
    uint64_t word;
    int64_t from;  // where its pixels past the word stand
    if (code < slot) [[likely]] {
      word = d->strings[code];
      d->positions[slot] = static_cast<int32_t>(prev_at);
      const auto len = static_cast<uint32_t>(length_of(word));
      if (len - 1 < static_cast<uint32_t>(kWordPixels)) [[likely]] {
        d->strings[slot] = prev_base + first_of(word) * prev_place;
        if (kTail)
          put_word(out + p, word, static_cast<int32_t>(std::min<int64_t>(len, total - p)));
        else
          le64_store(out + p, word);
        prev_base = word + kOneLonger;
        prev_place = kPlace[len];
        prev_at = p;
        p += len;
        continue;
      }
      if (len == 0) [[unlikely]] {
        // The clear code or the end code.
        if (static_cast<int32_t>(code) == d->clear_code) {
          slot = static_cast<uint32_t>(d->clear_code);  // the next code's is the end code's
          code_size = static_cast<uint32_t>(d->min_code_size) + 1;
          mask = kCodeMask[code_size];
          alarm = static_cast<uint32_t>(slot_alarm(static_cast<int32_t>(code_size)));
          prev_base = 0;  // "no code": the next code defines nothing
          prev_place = 0;
          prev_at = p;
          continue;
        }
        if (stops) {
          outcome = Outcome::stopped;
          f.stop = static_cast<int32_t>(code) == d->end_code ? LZW_STOP_END_CODE
                                                              : LZW_STOP_BAD_CODE;
          break;
        }
        if (static_cast<int32_t>(code) == d->end_code && p == total - 1) {
          // One pixel short of the picture's end: the last row is complete
          // and that pixel stays 0.
          out[p] = 0;
          f.stop = LZW_STOP_END_CODE;
          break;
        }
        // An end code earlier (a row abandoned, or one pixel short of a
        // row's end, which the rows handle), or an undefined code.
        outcome = Outcome::again;
        break;
      }
      from = d->positions[code];
    } else if (code == slot && prev_base != 0) {
      // The slot being defined: the last string and its own first pixel.
      word = prev_base + first_of(prev_base) * prev_place;
      d->strings[slot] = word;
      d->positions[slot] = static_cast<int32_t>(prev_at);
      from = prev_at;
      const int32_t len = length_of(word);
      if (len <= kWordPixels) {
        if (kTail)
          put_word(out + p, word, static_cast<int32_t>(std::min<int64_t>(len, total - p)));
        else
          le64_store(out + p, word);
        prev_base = word + kOneLonger;
        prev_place = kPlace[len];
        prev_at = p;
        p += len;
        continue;
      }
    } else if (stops) {
      // (the end code right after a clear code lands here: it is the slot
      // that code would define)
      outcome = Outcome::stopped;
      f.stop = static_cast<int32_t>(code) == d->end_code ? LZW_STOP_END_CODE : LZW_STOP_BAD_CODE;
      break;
    } else {
      outcome = Outcome::again;  // an undefined code abandons the row
      break;
    }

    // A long string: copied from where it stands, in 32-byte steps while
    // there is room for the overshoot. The slot being defined has one pixel
    // more than the copy, written after it; for any other string that byte
    // is past its end, where the next string goes.
    const int64_t len = length_of(word);
    const int64_t room = total - p;
    uint8_t *const dst = out + p;
    const uint8_t *const src = out + from;
    const int64_t n = code == slot ? len - 1 : len;
    if (!kTail && n <= room - kSlack) {
      for (int64_t k = 0; k < n; k += 32) copy32(dst + k, src + k);
      dst[n] = first_of(word);
      if (code != slot) d->strings[slot] = prev_base + first_of(word) * prev_place;
      p += len;
    } else {
      if (code != slot) d->strings[slot] = prev_base + first_of(word) * prev_place;
      std::memcpy(dst, src, static_cast<size_t>(n < room ? n : room));
      if (code == slot && n < room) dst[n] = first_of(word);
      p += len < room ? len : room;
    }
    prev_base = word + kOneLonger;
    prev_place = 0;  // a long string
    prev_at = dst - out;
    if (!kTail && p > fast_end) {  // the rest the careful way
      outcome = Outcome::tail;
      break;
    }
  }

  f.in = in - f.g.data;
  f.bits = bits;
  f.nbits = static_cast<int32_t>(nbits);
  f.slot = static_cast<int32_t>(slot);
  f.code_size = static_cast<int32_t>(code_size);
  f.slot_alarm = static_cast<int32_t>(alarm);
  f.p = static_cast<int32_t>(p < total ? p : total);
  f.prev_word = prev_base - kOneLonger;
  f.prev_at = static_cast<int32_t>(prev_at);
  return outcome;
}

// The whole picture from the gathered data, with what the data supplied in
// *progress, or Outcome::again with the picture's pixels put back to 0 from
// the row where it stopped.
Outcome decode_flat(Source *stream, State *d, uint8_t *out, int32_t width, int32_t total,
                    Gathered &g, LzwProgress *progress) {
  Flat f{};
  f.out = out;
  f.width = width;
  f.total = total;
  gather(stream, g, kLead);
  f.g = g;
  f.in = kLead;
  f.stop = LZW_STOP_NONE;
  f.slot = d->running_code - 2;
  f.code_size = d->code_size;
  f.slot_alarm = slot_alarm(d->code_size);
  f.prev_word = kNoWord;
  f.prev_at = 0;  // read (as the word "no code" extends) but never used
  // The fast way wants 8 bytes of data to load, or its end.
  Outcome outcome =
      !g.ended && g.length - kLead < 8 ? Outcome::again : run<false>(stream, d, f);
  if (outcome == Outcome::tail) {
    std::memset(out + f.p, 0, static_cast<size_t>(total - f.p));
    outcome = run<true>(stream, d, f);
  }
  g = f.g;
  const int32_t scrub_from = outcome == Outcome::again ? f.p - f.p % width : f.p;
  const int32_t scrub_to = total - f.p < kSlack ? total : f.p + kSlack;
  if (scrub_from < scrub_to)
    std::memset(out + scrub_from, 0, static_cast<size_t>(scrub_to - scrub_from));
  if (outcome == Outcome::stopped)
    *progress = {f.p, f.stop};
  else if (f.stop == LZW_STOP_END_CODE)  // one pixel short of the end
    *progress = {total - 1, LZW_STOP_END_CODE};
  else
    *progress = {total, LZW_STOP_NONE};
  return outcome;
}

// Rows height rows of width pixels, one call each, adding up what the data
// supplied: up to the first row it supplied short (the rest are still
// decoded, with LZW_DAMAGE_SKIPS_ROW, until every further pixel is 0).
LzwProgress decode_rows(Source *stream, State *d, uint8_t *pixels, int32_t width, int32_t height,
                        LzwProgress (*row)(Source *, State *, uint8_t *, int32_t)) {
  LzwProgress progress{0, LZW_STOP_NONE};
  bool short_row = false;
  for (int32_t r = 0; r < height; r++) {
    if (d->stops ? d->stopped != 0
                 : d->end_of_data && d->bit_buffer == 0 && d->stack_count == 0)
      break;
    const LzwProgress got =
        row(stream, d, pixels + static_cast<size_t>(r) * static_cast<size_t>(width), width);
    if (short_row) continue;
    progress.pixels += got.pixels;
    progress.stop = got.stop;
    short_row = got.pixels < width;
  }
  if (!short_row && !d->stops) progress.pixels = width * height;  // the rest read 0
  return progress;
}

// The picture from a record just started: decoded whole from the gathered
// data; when that meets an abandoned row, decoded again row by row from the
// start of the data, read again from the stream or handed out from the
// gathered block.
LzwProgress decode_picture(Source *stream, State *d, uint8_t *pixels,
                                            int32_t width, int32_t height) {
  uint8_t window[kWindow + kPad];
  Gathered g;
  g.stops = d->stops != 0;
  g.start = gif_source::tell(stream);
  if (g.start >= 0 && gif_source::seek(stream, g.start)) {
    g.data = window;
  } else {
    g.start = -1;
  }
  LzwProgress progress;
  const Outcome outcome = decode_flat(stream, d, pixels, width, width * height, g, &progress);
  if (outcome == Outcome::stopped) d->stopped = progress.stop;
  bool rows_left_it = false;  // the stream stands as the rows leave it
  if (outcome == Outcome::again) {
    if (g.start >= 0 && gif_source::seek(stream, g.start)) {
      rows_left_it = true;
    } else {
      d->replay = g.start >= 0 || !g.data ? nullptr : g.data + kLead;
      d->replay_left = g.start >= 0 ? 0 : g.length - kLead;
      d->replay_ended = g.start < 0 && g.ended;
    }
    progress = decode_rows(stream, d, pixels, width, height, decode_row);
    d->replay = nullptr;
    d->replay_left = 0;
    d->replay_ended = 0;
  }
  // Only lzw_decode_finish() follows: it reads past what was not taken from
  // the stream, and nothing once the zero-length sub-block was (the rows
  // may have stopped short of it in the gathered data).
  if (!rows_left_it) {
    if (g.ended || d->end_of_data) {
      d->end_of_data = 1;
      d->buffer_size = 0;
    } else {
      d->buffer_size = 1;
    }
    d->buffer_pos = d->buffer_size;
  }
  if (g.start < 0) sized_free(g.data);
  return progress;
}

// ---- The plain form (gif/internal/lzw_decode_plain.h) ----
// The ways above must give its pixels; with the plain forms
// (gif/internal/plain_forms.h) it is the only one used, so the whole suite
// can run on it.

// The next data byte: 0 after the zero-length sub-block.
int32_t next_byte(Source *stream, State *d) {
  if (d->end_of_data) return 0;
  if (d->buffer_pos >= d->buffer_size && !next_sub_block(stream, d)) return 0;
  return d->buffer[d->buffer_pos++];
}

// The next code_size-bit code; raises running_code and widens the codes.
// With LZW_DAMAGE_STOPS, -1 (taking nothing) when the data ends first.
int32_t next_code(Source *stream, State *d) {
  while (d->bit_count < d->code_size) {
    const int32_t byte = next_byte(stream, d);
    if (d->end_of_data && d->stops) return -1;
    d->bit_buffer |= static_cast<uint32_t>(byte) << d->bit_count;
    d->bit_count += 8;
  }
  const auto code = static_cast<int32_t>(d->bit_buffer & kCodeMask[d->code_size]);
  d->bit_buffer >>= d->code_size;
  d->bit_count -= d->code_size;
  if (d->running_code < kRunningCap) d->running_code++;
  if (d->running_code > d->code_limit && d->code_size < LZW_MAX_BITS) {
    d->code_limit <<= 1;
    d->code_size++;
  }
  return code;
}

// The first pixel of a code's string: the low 8 bits of the root its prefix
// links end at (at most 4096 links).
int32_t first_pixel(const State *d, int32_t code) {
  for (int32_t links = 0; code > d->clear_code && code <= kLastSlot && links < LZW_TABLE_SIZE;
       links++)
    code = d->prefix[code];
  return code & 0xFF;
}

void forget_slots(State *d) {
  for (int32_t s = d->clear_code + 2; s <= kLastSlot; s++) d->prefix[s] = LZW_NO_CODE;
}

// A record that lzw_decode_start() set up, or that a clear code has just
// restarted: no code taken since, so no slot is defined.
bool no_slot_defined(const State *d) {
  return d->running_code == d->clear_code + 2 && d->prev_code == LZW_NO_CODE &&
         d->stack_count == 0;
}

LzwProgress plain_row(Source *stream, State *d, uint8_t *row, int32_t count) {
  if (d->stopped) return {0, d->stopped};
  // The plain form's table is its prefix links, which the record's start
  // leaves to it: a slot is defined while its link is set.
  if (no_slot_defined(d)) forget_slots(d);
  int32_t j = 0;
  int32_t sp = d->stack_count;
  if (sp < 0 || sp > LZW_TABLE_SIZE) sp = 0;
  int32_t prev = d->prev_code;
  // Abandoned: the saved state stands; with LZW_DAMAGE_STOPS the data ends.
  const auto stop = [&](int32_t why) -> LzwProgress {
    if (d->stops) d->stopped = why;
    return {j, why};
  };
  while (sp > 0 && j < count) row[j++] = d->stack[--sp];
  while (j < count) {
    const int32_t code = next_code(stream, d);
    if (code < 0) return stop(LZW_STOP_DATA_ENDED);
    if (code == d->end_code) {
      if (j != count - 1 || d->stops) return stop(LZW_STOP_END_CODE);
      d->prev_code = prev;
      d->stack_count = sp;
      return {j, LZW_STOP_END_CODE};  // one pixel short: the row is complete
    }
    if (code == d->clear_code) {
      forget_slots(d);
      restart_codes(d);
      d->prev_code = prev = LZW_NO_CODE;
      continue;
    }
    if (code < d->clear_code) {
      row[j++] = static_cast<uint8_t>(code);
    } else {
      int32_t c = code;
      if (d->prefix[code] == LZW_NO_CODE) {
        if (code != d->running_code - 2 || prev == LZW_NO_CODE)
          return stop(LZW_STOP_BAD_CODE);  // undefined
        const auto first = static_cast<uint8_t>(first_pixel(d, prev));
        d->stack[sp++] = first;
        d->suffix[code] = first;
        c = prev;
      }
      int32_t pushed = 0;
      while (c > d->clear_code && c <= kLastSlot && pushed < LZW_TABLE_SIZE - 2) {
        d->stack[sp++] = d->suffix[c];
        c = d->prefix[c];
        pushed++;
      }
      if (c > d->clear_code) return stop(LZW_STOP_BAD_CODE);  // no table built here makes it
      d->stack[sp++] = static_cast<uint8_t>(c);
      while (sp > 0 && j < count) row[j++] = d->stack[--sp];
    }
    if (prev != LZW_NO_CODE) {
      const int32_t s = d->running_code - 2;
      if (s <= kLastSlot) {
        d->prefix[s] = static_cast<uint16_t>(prev);
        d->suffix[s] = static_cast<uint8_t>(first_pixel(d, code == s ? prev : code));
      }
    }
    prev = code;
  }
  d->prev_code = prev;
  d->stack_count = sp;
  return {count, LZW_STOP_NONE};
}

// A record that lzw_decode_start() set up and nothing has used since.
bool just_started(const State *d) {
  return d->running_code == d->clear_code + 2 && d->prev_code == LZW_NO_CODE &&
         d->stack_count == 0 && d->bit_count == 0 && d->buffer_size == 0 &&
         d->buffer_pos == 0 && !d->end_of_data && d->replay_left == 0;
}

}  // namespace

// ---- The entries, on a source (gif/internal/gif_source.h) ----

void lzw_decode_start_with(Source *stream, LzwDecoder *decoder, int damage) {
  if (!stream || !decoder) return;
  State *const d = &decoder->private_impl;
  const int32_t n = gif_get_byte(stream);
  d->stops = damage != LZW_DAMAGE_SKIPS_ROW;
  d->stopped = 0;
  d->end_of_data = 0;
  d->buffer_pos = 0;
  d->buffer_size = 0;
  d->min_code_size = n;
  d->stack_count = 0;
  d->prev_code = LZW_NO_CODE;
  d->bit_count = 0;
  d->bit_buffer = 0;
  d->replay = nullptr;
  d->replay_left = 0;
  d->replay_ended = 0;
  d->row_base = 0;
  // Codes wider than 12 bits fit neither the mask table nor the slots: the
  // picture is damaged, and only its sub-blocks are read past at the end.
  d->damaged = n > kMaxMinCodeSize;
  if (d->damaged) {
    d->clear_code = d->end_code = d->running_code = 0;
    d->code_size = d->code_limit = 0;
    return;
  }
  d->clear_code = 1 << n;
  d->end_code = d->clear_code + 1;
  restart_codes(d);
  d->running_code = d->clear_code + 2;
  // Roots are strings of one pixel, never forgotten; the clear and end codes
  // have none.
  for (int32_t r = 0; r < d->clear_code; r++) {
    d->strings[r] = static_cast<uint8_t>(r) | kOneLonger;
    d->prefix[r] = LZW_NO_CODE;
  }
  d->strings[d->clear_code] = d->strings[d->end_code] = 0;
  d->positions[d->clear_code] = d->positions[d->end_code] = -1;
  // The plain form's table, set up as it would be on its first row.
  if (kPlainForms) forget_slots(d);
}

LzwProgress lzw_decode_row(Source *stream, LzwDecoder *decoder, uint8_t *row, int32_t count) {
  if (!stream || !decoder || !row || count <= 0) return {0, LZW_STOP_NONE};
  State *const d = &decoder->private_impl;
  if (!started(d)) return {0, LZW_STOP_BAD_CODE};
  if (kPlainForms) return plain_row(stream, d, row, count);
  return decode_row(stream, d, row, count);
}

LzwProgress lzw_decode_picture(Source *stream, LzwDecoder *decoder, uint8_t *pixels, int32_t width,
                               int32_t height) {
  if (!stream || !decoder || !pixels || width <= 0 || height <= 0 || height > INT32_MAX / width)
    return {0, LZW_STOP_NONE};  // no block holds that many
  State *const d = &decoder->private_impl;
  if (!started(d)) return {0, LZW_STOP_BAD_CODE};
  if (kPlainForms) return decode_rows(stream, d, pixels, width, height, plain_row);
  if (just_started(d)) return decode_picture(stream, d, pixels, width, height);
  return decode_rows(stream, d, pixels, width, height, decode_row);
}

void lzw_decode_finish(Source *stream, LzwDecoder *decoder) {
  if (!stream || !decoder) return;
  State *const d = &decoder->private_impl;
  // A damaged picture never took a byte: read past all its sub-blocks.
  if (d->damaged && !d->end_of_data) d->buffer_size = 1;
  while (d->buffer_size != 0) {
    const int32_t n = gif_get_byte(stream);
    d->buffer_size = n;
    if (n == 0) {
      d->end_of_data = 1;
      break;
    }
    gif_get_bytes(stream, d->buffer, n);
  }
  d->buffer_pos = 0;
}

extern "C" {

void lzw_decode_start(FILE *stream, LzwDecoder *decoder) {
  lzw_decode_start_with(stream, decoder, LZW_DAMAGE_SKIPS_ROW);
}

void lzw_decode_start_with(FILE *stream, LzwDecoder *decoder, int damage) {
  if (!stream) return;
  Source in = gif_source::of_stream(stream);
  lzw_decode_start_with(&in, decoder, damage);
}

LzwProgress lzw_decode_row(FILE *stream, LzwDecoder *decoder, uint8_t *row, int32_t count) {
  if (!stream) return {0, LZW_STOP_NONE};
  Source in = gif_source::of_stream(stream);
  return lzw_decode_row(&in, decoder, row, count);
}

LzwProgress lzw_decode_row_plain(FILE *stream, LzwDecoder *decoder, uint8_t *row, int32_t count) {
  if (!stream || !decoder || !row || count <= 0) return {0, LZW_STOP_NONE};
  State *const d = &decoder->private_impl;
  if (!started(d)) return {0, LZW_STOP_BAD_CODE};
  Source in = gif_source::of_stream(stream);
  return plain_row(&in, d, row, count);
}

LzwProgress lzw_decode_picture(FILE *stream, LzwDecoder *decoder, uint8_t *pixels, int32_t width,
                               int32_t height) {
  if (!stream) return {0, LZW_STOP_NONE};
  Source in = gif_source::of_stream(stream);
  return lzw_decode_picture(&in, decoder, pixels, width, height);
}

void lzw_decode_finish(FILE *stream, LzwDecoder *decoder) {
  if (!stream) return;
  Source in = gif_source::of_stream(stream);
  lzw_decode_finish(&in, decoder);
}

int lzw_decode_exhausted(const LzwDecoder *decoder) {
  if (!decoder || !started(&decoder->private_impl)) return 1;
  const State *const d = &decoder->private_impl;
  if (d->stops)
    return d->stopped || (d->end_of_data && d->bit_count < d->code_size && d->stack_count == 0);
  // Past the data every byte is 0; once the held bits are 0 too, every code
  // is the root 0 (never the end code, which is at least 2).
  return d->end_of_data && d->bit_buffer == 0 && d->stack_count == 0;
}

}  // extern "C"
