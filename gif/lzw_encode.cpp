// The LZW encoder of GIF image data.
//
// Invariant between calls: bit_count < 8, count <= 255, next_code <= 4095,
// and the string table holds exactly the strings added since the last clear,
// each once. lzw_encode_row is the hot loop: it keeps the state in locals,
// packs codes 32 bits at a time into a staging area, and keeps the table in
// its fast form (gif/lzw_encode.h). It writes the same bytes as the plain
// form, one lzw_table_lookup / lzw_put_code per pixel; the tests run both
// and compare.
#include "gif/lzw_encode.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr uint32_t kSlotMask = LZW_TABLE_SLOTS - 1;

inline uint32_t hash_of(uint32_t key) { return (key ^ (key >> 12)) & kSlotMask; }

// A slot is empty when its key field (top 20 bits) is all ones; no real key
// reaches 0xFFFFF because prefix codes stop at 4094.
inline bool slot_empty(uint32_t slot) { return (slot >> 12) == 0xFFFFFu; }

// One byte into the sub-block being filled. A full sub-block goes out only
// when the 256th byte arrives, so the last sub-block is never empty.
inline void put_data_byte(FILE *stream, LzwEncoder *e, uint8_t v) {
  if (e->count == LZW_SUB_BLOCK) {
    std::fputc(LZW_SUB_BLOCK, stream);
    std::fwrite(e->buffer, 1, LZW_SUB_BLOCK, stream);
    e->count = 0;
  }
  e->buffer[e->count++] = v;
}

// Whole bytes into the sub-blocks, with the framing of lzw_put_byte: a full
// sub-block goes out only when a further byte arrives.
void drain(FILE *stream, LzwEncoder *e, const uint8_t *bytes, size_t n) {
  while (n > 0) {
    if (e->count == LZW_SUB_BLOCK) {
      std::fputc(LZW_SUB_BLOCK, stream);
      std::fwrite(e->buffer, 1, LZW_SUB_BLOCK, stream);
      e->count = 0;
    }
    size_t take = static_cast<size_t>(LZW_SUB_BLOCK - e->count);
    if (take > n) take = n;
    std::memcpy(e->buffer + e->count, bytes, take);
    e->count += static_cast<int32_t>(take);
    bytes += take;
    n -= take;
  }
}

constexpr size_t kStageBytes = 4096;
constexpr uint16_t kNoRun = 0xFFFF;

// Home slot of the row loop's table: a multiplicative hash spreads the keys
// of neighbouring codes and similar bytes, which the plain hash clusters.
inline uint32_t fast_home(uint32_t key) { return (key * 0x9E3779B1u) >> 19; }

void clear_fast_table(LzwEncoder *e) {
  lzw_table_clear(e->table);
  std::memset(e->run_next, 0xFF, sizeof e->run_next);
}

}  // namespace

extern "C" {

int lzw_encode_start(FILE *stream, LzwEncoder *encoder, int32_t bits) {
  if (!encoder) return 0;
  if (bits > 8) {
    // A minimum code size above 8 cannot be followed by 12-bit codes in any
    // useful way, and keys would no longer fit 20 bits: write nothing.
    std::memset(encoder, 0, sizeof(*encoder));
    encoder->finished = 1;
    return 0;
  }
  const int32_t n = bits < 2 ? 2 : bits;
  encoder->finished = 0;
  encoder->count = 0;
  encoder->min_code_size = n;
  encoder->clear_code = 1 << n;
  encoder->end_code = (1 << n) + 1;
  encoder->next_code = (1 << n) + 2;
  encoder->code_size = n + 1;
  encoder->code_limit = 1 << (n + 1);
  encoder->prefix = LZW_NO_PREFIX;
  encoder->bit_count = 0;
  encoder->bit_buffer = 0;
  encoder->last_byte = 0;
  std::fputc(n, stream);
  clear_fast_table(encoder);
  lzw_put_code(stream, encoder, encoder->clear_code);
  return 1;
}

void lzw_encode_row(FILE *stream, LzwEncoder *encoder, const uint8_t *row, int32_t length) {
  LzwEncoder *e = encoder;
  if (!e || !row || length <= 0 || e->finished || e->min_code_size < 2) return;

  uint32_t *const table = e->table;
  uint16_t *const run_next = e->run_next;
  uint32_t prefix = static_cast<uint32_t>(e->prefix);
  uint32_t last = static_cast<uint32_t>(e->last_byte);
  // A pixel must be below 2^n; one that is not keeps only its low n bits,
  // so that it can never be taken for a control or table code.
  const uint32_t pixel_mask = static_cast<uint32_t>(e->clear_code - 1) & 0xFFu;
  int32_t i = 0;
  if (prefix == LZW_NO_PREFIX) {
    prefix = last = row[0] & pixel_mask;
    i = 1;
  }
  int32_t next_code = e->next_code;
  int32_t code_size = e->code_size;
  int32_t code_limit = e->code_limit;
  // Up to 31 waiting bits plus one 12-bit code: a 64-bit accumulator, drained
  // 32 bits at a time into a staging area of whole bytes.
  uint64_t bits = e->bit_buffer;
  int32_t bit_count = e->bit_count;
  uint8_t stage[kStageBytes + 8];
  size_t staged = 0;

  // Packs one code and applies the growth rule, exactly as lzw_put_code does
  // (the growth test sees next_code before the miss adds its entry).
  auto put = [&](uint32_t code) {
    bits |= static_cast<uint64_t>(code) << bit_count;
    bit_count += code_size;
    // Branch-free: the four bytes are always stored (the staging area has
    // room) but kept only when 32 bits are complete. The hash path below
    // packs the same way, with a width of 0 for a hit.
    stage[staged] = static_cast<uint8_t>(bits);
    stage[staged + 1] = static_cast<uint8_t>(bits >> 8);
    stage[staged + 2] = static_cast<uint8_t>(bits >> 16);
    stage[staged + 3] = static_cast<uint8_t>(bits >> 24);
    const uint32_t whole = static_cast<uint32_t>(bit_count) >> 5;  // 0 or 1
    staged += 4 * whole;
    bits >>= 32 * whole;
    bit_count -= static_cast<int32_t>(32 * whole);
    if (staged >= kStageBytes) {
      drain(stream, e, stage, staged);
      staged = 0;
    }
    if (next_code >= code_limit) {
      code_size++;
      code_limit = 1 << code_size;
    }
  };
  // After the prefix of a miss is written: clear at 4095, else the caller
  // stores the new entry under next_code.
  auto full = [&]() {
    if (next_code < LZW_MAX_CODE) return false;
    put(static_cast<uint32_t>(e->clear_code));
    next_code = e->end_code + 1;
    code_size = e->min_code_size + 1;
    code_limit = 1 << code_size;
    clear_fast_table(e);
    return true;
  };

  while (i < length) {
    const uint32_t byte = row[i++] & pixel_mask;
    if (byte == last) {
      const uint32_t found = run_next[prefix];
      if (found != kNoRun) {
        prefix = found;
        continue;
      }
      put(prefix);
      if (!full()) run_next[prefix] = static_cast<uint16_t>(next_code++);
      prefix = byte;
      continue;
    }
    last = byte;
    const uint32_t key = prefix << 8 | byte;
    uint32_t h = fast_home(key);
    uint32_t slot = table[h];
    if ((slot >> 12) != key && !slot_empty(slot)) {
      // Another key in the home slot: probe on.
      do {
        h = (h + 1) & kSlotMask;
        slot = table[h];
      } while ((slot >> 12) != key && !slot_empty(slot));
    }
    // Hit or miss without a branch: a miss writes the prefix's code and
    // stores the new entry in the empty slot the probe ended at; a hit
    // writes zero bits and stores the slot back unchanged.
    const uint32_t miss = slot_empty(slot) ? 1u : 0u;
    const uint32_t mask = 0u - miss;
    if (miss && next_code >= LZW_MAX_CODE) {
      put(prefix);
      full();
      prefix = byte;
      continue;
    }
    bits |= static_cast<uint64_t>(prefix & mask) << bit_count;
    bit_count += code_size & static_cast<int32_t>(mask);
    stage[staged] = static_cast<uint8_t>(bits);
    stage[staged + 1] = static_cast<uint8_t>(bits >> 8);
    stage[staged + 2] = static_cast<uint8_t>(bits >> 16);
    stage[staged + 3] = static_cast<uint8_t>(bits >> 24);
    const uint32_t whole = static_cast<uint32_t>(bit_count) >> 5;
    staged += 4 * whole;
    bits >>= 32 * whole;
    bit_count -= static_cast<int32_t>(32 * whole);
    if (staged >= kStageBytes) {
      drain(stream, e, stage, staged);
      staged = 0;
    }
    if (miss && next_code >= code_limit) {
      code_size++;
      code_limit = 1 << code_size;
    }
    table[h] = miss ? (key << 12 | static_cast<uint32_t>(next_code)) : slot;
    next_code += static_cast<int32_t>(miss);
    prefix = miss ? byte : (slot & 0xFFFu);
  }

  while (bit_count >= 8) {
    stage[staged++] = static_cast<uint8_t>(bits);
    bits >>= 8;
    bit_count -= 8;
  }
  drain(stream, e, stage, staged);
  e->prefix = static_cast<int32_t>(prefix);
  e->last_byte = static_cast<int32_t>(last);
  e->next_code = next_code;
  e->code_size = code_size;
  e->code_limit = code_limit;
  e->bit_buffer = static_cast<uint32_t>(bits);
  e->bit_count = bit_count;
}

void lzw_encode_finish(FILE *stream, LzwEncoder *encoder) {
  if (!encoder || encoder->finished || encoder->min_code_size < 2) return;
  if (encoder->prefix != LZW_NO_PREFIX) lzw_put_code(stream, encoder, encoder->prefix);
  lzw_put_code(stream, encoder, encoder->end_code);
  lzw_put_code(stream, encoder, LZW_FLUSH);
}

void lzw_put_code(FILE *stream, LzwEncoder *encoder, int32_t code) {
  LzwEncoder *e = encoder;
  if (!e) return;
  if (code == LZW_FLUSH) {
    while (e->bit_count > 0) {
      lzw_put_byte(stream, e, static_cast<int32_t>(e->bit_buffer & 0xFF));
      e->bit_buffer >>= 8;
      e->bit_count -= 8;
    }
    e->bit_count = 0;
    e->bit_buffer = 0;
    lzw_put_byte(stream, e, LZW_FLUSH);
  } else {
    // Unsigned arithmetic: an out-of-range code damages the stream but
    // never the program.
    e->bit_buffer |= static_cast<uint32_t>(code) << (e->bit_count & 31);
    e->bit_count += e->code_size;
    while (e->bit_count >= 8) {
      lzw_put_byte(stream, e, static_cast<int32_t>(e->bit_buffer & 0xFF));
      e->bit_buffer >>= 8;
      e->bit_count -= 8;
    }
  }
  // code_size < 12 only matters for an encoder that was never started:
  // a started one never has next_code at or above 4096.
  if (e->next_code >= e->code_limit && code <= LZW_MAX_CODE && e->code_size < 12) {
    e->code_size++;
    e->code_limit = 1 << e->code_size;
  }
}

void lzw_put_byte(FILE *stream, LzwEncoder *encoder, int32_t value) {
  LzwEncoder *e = encoder;
  if (!e || e->finished) return;
  if (value == LZW_FLUSH) {
    if (e->count > 0) {
      std::fputc(e->count, stream);
      std::fwrite(e->buffer, 1, static_cast<size_t>(e->count), stream);
      e->count = 0;
    }
    std::fputc(0x00, stream);  // block terminator
    e->finished = 1;
    return;
  }
  put_data_byte(stream, e, static_cast<uint8_t>(value));
}

void lzw_table_clear(uint32_t *table) {
  for (int i = 0; i < LZW_TABLE_SLOTS; i++) table[i] = LZW_TABLE_EMPTY;
}

uint32_t lzw_hash(uint32_t key) { return hash_of(key); }

int32_t lzw_table_lookup(const uint32_t *table, uint32_t key) {
  key &= 0xFFFFFu;
  uint32_t h = hash_of(key);
  // Bounded by the slot count so that a table without an empty slot (never
  // made by the encoder) cannot make the probe run forever.
  for (int step = 0; step < LZW_TABLE_SLOTS; step++) {
    const uint32_t slot = table[h];
    if (slot_empty(slot)) return -1;
    if ((slot >> 12) == key) return static_cast<int32_t>(slot & 0xFFFu);
    h = (h + 1) & kSlotMask;
  }
  return -1;
}

int lzw_table_insert(uint32_t *table, uint32_t key, int32_t code) {
  key &= 0xFFFFFu;
  uint32_t h = hash_of(key);
  for (int step = 0; step < LZW_TABLE_SLOTS; step++) {
    if (slot_empty(table[h])) {
      table[h] = key << 12 | (static_cast<uint32_t>(code) & 0xFFFu);
      return 1;
    }
    h = (h + 1) & kSlotMask;
  }
  return 0;
}

}  // extern "C"
