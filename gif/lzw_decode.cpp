// The LZW decoder of GIF image data.
//
// Invariant: a slot s (clear_code + 2 <= s <= 4095) is defined when
// prefix_table[s] != LZW_NO_CODE, and then prefix_table[s] < s, so every
// prefix walk ends at a root. Slots are defined once between clear codes, so
// length_table and first_table of a defined slot always describe the string
// the prefix walk gives.
//
// Strings are written in one of two ways that write the same pixels:
//   - the described way: pushed on `stack` last pixel first, popped into the
//     row (used when a string does not fit in the row, and for the rare very
//     long strings that could meet the walk's length guard);
//   - forward, straight into the row: copied from where the same string
//     already stands earlier in this row (seen_pos, valid for the current
//     `generation`), or written back to front by the prefix walk.
// A forward string leaves nothing on `stack`. Only stack[0 .. S-1], where S is
// stack_count when the row began, can be looked at again (an abandoned row
// leaves stack_count at S, and the next row pops S bytes as the stack then
// stands), so in such rows each forward string also mirrors its first S
// reversed pixels onto the stack, exactly as the push would have.
#include "gif/lzw_decode.h"

#include <cstring>

#include "gif/gif_read.h"

namespace {

constexpr uint32_t kCodeMask[LZW_MAX_BITS + 1] = {
    0x000, 0x001, 0x003, 0x007, 0x00F, 0x01F, 0x03F,
    0x07F, 0x0FF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};

constexpr int32_t kLastSlot = LZW_TABLE_SIZE - 1;  // 4095
// running_code stops here: slot running_code - 2 = 4096 does not exist, so
// no code can be "the one being defined", and the counter cannot overflow.
constexpr int32_t kRunningCap = LZW_TABLE_SIZE + 2;
// The walk gives up after 4094 pushes (a guard). Strings no longer than this
// can never reach it, so they may take the forward path.
constexpr int32_t kWalkGuard = 4094;
constexpr int32_t kForwardMax = 4000;
constexpr int32_t kMaxMinCodeSize = 11;

void reset_prefixes(int32_t *prefix_table) {
  for (int32_t i = 0; i < LZW_TABLE_SIZE; i++) prefix_table[i] = LZW_NO_CODE;
}

// A new generation: every position remembered so far is forgotten.
uint32_t next_generation(LzwDecoder *d) {
  if (++d->generation == 0) {
    std::memset(d->seen_generation, 0, sizeof d->seen_generation);
    d->generation = 1;
  }
  return d->generation;
}

bool started(const LzwDecoder *d) {
  return !d->damaged && d->code_size >= 1 && d->code_size <= LZW_MAX_BITS &&
         d->min_code_size >= 0 && d->min_code_size <= kMaxMinCodeSize;
}

}  // namespace

extern "C" {

int32_t lzw_first_pixel(const int32_t *prefix_table, int32_t code, int32_t clear_code) {
  for (int32_t links = 0; code > clear_code && code <= kLastSlot && links < LZW_TABLE_SIZE;
       links++)
    code = prefix_table[code];
  return code & 0xFF;
}

void lzw_decode_start(FILE *stream, LzwDecoder *d) {
  if (!stream || !d) return;
  const int32_t n = gif_get_byte(stream);
  d->end_of_data = 0;
  d->buffer_pos = 0;
  d->buffer_size = 0;
  d->min_code_size = n;
  d->stack_count = 0;
  d->prev_code = LZW_NO_CODE;
  d->bit_count = 0;
  d->bit_buffer = 0;
  std::memset(d->seen_generation, 0, sizeof d->seen_generation);
  d->generation = 1;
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
  d->running_code = d->clear_code + 2;
  d->code_size = n + 1;
  d->code_limit = 1 << d->code_size;
  reset_prefixes(d->prefix_table);
}

int32_t lzw_get_byte(FILE *stream, LzwDecoder *d) {
  if (d->end_of_data) return 0;
  if (d->buffer_pos >= d->buffer_size) {
    const int32_t n = gif_get_byte(stream);
    d->buffer_size = n;
    d->buffer_pos = 0;
    if (n == 0) {
      d->end_of_data = 1;
      return 0;
    }
    gif_get_bytes(stream, d->buffer, n);
    d->buffer_pos = 1;
    return d->buffer[0];
  }
  return d->buffer[d->buffer_pos++];
}

int32_t lzw_get_code(FILE *stream, LzwDecoder *d) {
  // A record that was never started (or is damaged) has no code width.
  if (d->code_size < 1 || d->code_size > LZW_MAX_BITS) return 0;
  while (d->bit_count < d->code_size) {
    d->bit_buffer |= static_cast<uint32_t>(lzw_get_byte(stream, d)) << d->bit_count;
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

void lzw_decode_row(FILE *stream, LzwDecoder *d, uint8_t *row, int32_t count) {
  if (!stream || !d || !row || count <= 0 || !started(d)) return;
  const int32_t clear = d->clear_code;
  const int32_t end = d->end_code;
  int32_t *const prefix = d->prefix_table;
  uint8_t *const suffix = d->suffix_table;
  uint8_t *const stack = d->stack;

  int32_t sp = d->stack_count;
  if (sp < 0 || sp > LZW_TABLE_SIZE) sp = 0;  // a record changed by hand
  const int32_t saved_sp = sp;
  int32_t prev = d->prev_code;
  int32_t j = 0;
  while (sp > 0 && j < count) row[j++] = stack[--sp];

  // Positions are only trusted within one row and one table.
  uint32_t gen = next_generation(d);
  int32_t prev_pos = -1;  // where prev's string starts in this row, or -1

  // The bit reader in locals: the row is bytes and may alias anything, so
  // the fields would be reloaded after every store. Written back on return.
  uint32_t bits = d->bit_buffer;
  int32_t nbits = d->bit_count;
  int32_t running = d->running_code;
  int32_t width = d->code_size;
  int32_t limit = d->code_limit;
  auto save = [&] {
    d->bit_buffer = bits;
    d->bit_count = nbits;
    d->running_code = running;
    d->code_size = width;
    d->code_limit = limit;
  };

  while (j < count) {
    while (nbits < width) {
      bits |= static_cast<uint32_t>(lzw_get_byte(stream, d)) << nbits;
      nbits += 8;
    }
    const auto code = static_cast<int32_t>(bits & kCodeMask[width]);
    bits >>= width;
    nbits -= width;
    if (running < kRunningCap) running++;
    if (running > limit && width < LZW_MAX_BITS) {
      limit <<= 1;
      width++;
    }

    if (code == end) {
      // One pixel short is how some encoders end; the pixel stays as it was.
      if (j == count - 1) {
        j = count;
        break;
      }
      save();
      return;  // abandoned
    }
    if (code == clear) {
      reset_prefixes(prefix);
      running = end + 1;
      width = d->min_code_size + 1;
      limit = 1 << width;
      prev = LZW_NO_CODE;
      d->prev_code = LZW_NO_CODE;
      gen = next_generation(d);
      prev_pos = -1;
      continue;
    }

    const int32_t start = j;
    int32_t len;
    uint8_t first;
    if (code < clear) {
      first = static_cast<uint8_t>(code);
      row[j++] = first;
      len = 1;
    } else {
      int32_t walk;
      bool self = false;  // the code being defined at this very step
      if (prefix[code] != LZW_NO_CODE) {
        walk = code;
      } else if (code == running - 2 && prev != LZW_NO_CODE) {
        walk = prev;
        self = true;
      } else {
        save();
        return;  // abandoned: an undefined code
      }
      const int32_t walk_len = walk < clear ? 1 : d->length_table[walk];
      first = walk < clear ? static_cast<uint8_t>(walk) : d->first_table[walk];
      len = walk_len + (self ? 1 : 0);

      if (len <= count - j && len <= kForwardMax) {
        uint8_t *dst = row + j;
        if (walk < clear) {
          dst[0] = first;
        } else if (d->seen_generation[walk] == gen) {
          std::memcpy(dst, row + d->seen_pos[walk], static_cast<size_t>(walk_len));
        } else {
          uint8_t *p = dst + walk_len - 1;
          int32_t c = walk;
          while (c > clear && p > dst) {  // p > dst: the length is exact
            *p-- = suffix[c];
            c = prefix[c];
          }
          *p = static_cast<uint8_t>(c);
        }
        if (self) dst[walk_len] = first;
        j += len;
        if (saved_sp > 0) {
          const int32_t n = len < saved_sp ? len : saved_sp;
          for (int32_t i = 0; i < n; i++) stack[i] = row[j - 1 - i];
        }
      } else {
        // The described way: push last pixel first, pop what fits.
        if (self) {
          stack[sp++] = first;
          suffix[running - 2] = first;
        }
        int32_t c = walk;
        int32_t pushed = 0;
        while (c > clear && c <= kLastSlot && pushed < kWalkGuard) {
          stack[sp++] = suffix[c];
          c = prefix[c];
          pushed++;
        }
        if (pushed >= kWalkGuard || c > kLastSlot) {
          save();
          return;  // abandoned: guards that a table built here never meets
        }
        stack[sp++] = static_cast<uint8_t>(c);
        while (sp > 0 && j < count) row[j++] = stack[--sp];
      }
    }

    if (prev != LZW_NO_CODE) {
      const int32_t s = running - 2;
      if (s <= kLastSlot) {  // no slot beyond 4095: decode on without one
        const int32_t prev_len = prev < clear ? 1 : d->length_table[prev];
        prefix[s] = prev;
        suffix[s] = first;
        d->length_table[s] = static_cast<uint16_t>(prev_len + 1);
        d->first_table[s] = prev < clear ? static_cast<uint8_t>(prev) : d->first_table[prev];
        // prev's string stands at prev_pos and this code's first pixel
        // follows it, so the new slot's whole string stands there.
        if (prev_pos >= 0) {
          d->seen_generation[s] = gen;
          d->seen_pos[s] = prev_pos;
        } else {
          d->seen_generation[s] = 0;
        }
      }
    }
    if (code > end && j - start == len) {
      d->seen_generation[code] = gen;
      d->seen_pos[code] = start;
    }
    prev_pos = start;
    prev = code;
  }
  d->prev_code = prev;
  d->stack_count = sp;
  save();
}

void lzw_decode_finish(FILE *stream, LzwDecoder *d) {
  if (!stream || !d) return;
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

int lzw_decode_exhausted(const LzwDecoder *d) {
  if (!d || !started(d)) return 1;
  // Past the data every byte is 0; once the held bits are 0 too, every code
  // is the root 0 (never the end code, which is at least 2).
  return d->end_of_data && d->bit_buffer == 0 && d->stack_count == 0;
}

}  // extern "C"
