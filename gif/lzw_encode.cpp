// The LZW encoder of GIF image data.
//
// Invariant between calls: bit_count < 8, count <= 255, next_code <= 4095,
// and the string table holds exactly the strings added since the last clear,
// each once; in the fast form, last_byte is the last pixel of the prefix's
// string, run_next[c], unless 0xFFFF, is the table's code for c's string
// followed by that string's own last pixel, and run_two[c], unless 0xFFFF,
// the code of c's string followed by that pixel twice; both hold only
// 0xFFFF while runs_cached is 0.
//
// lzw_encode_row is the hot loop: it keeps the state in locals, packs codes
// into a staging area of whole bytes, and keeps the table in a fast form of
// its own. It holds the same strings with the same codes as the plain form
// (gif/internal/lzw_encode_plain.h), in two parts by key. A key whose prefix is a
// single pixel (below the clear code: where each code after a miss starts)
// has its own entry in `root`, indexed by the key (below 2^16):
//
//   root[key]:  15          12 11         0
//              +--------------+------------+
//              |  generation  |    code    |
//              +--------------+------------+
//
// An entry of another generation than root_generation (1..15, then one
// reset of root) is free; the entry xor the wanted generation is the code
// when below 4096. So half or more of the lookups cost one 16-bit load, no
// hash and no probe. Every other key is in `fast`, in 64-bit slots under
// a multiplicative home slot in four times as many slots (0..32767) as the
// plain table, probed linearly into LZW_TABLE_PAD spare slots before they
// wrap:
//
//   slot:  63        44 43        32 31        20 19                    0
//         +------------+------------+------------+-----------------------+
//         |     0      |    code    | generation | key = prefix*256+byte |
//         +------------+------------+------------+-----------------------+
//
// A slot whose generation is not the encoder's is free, so a clear only
// counts the generation on (1..4095, then one reset of the table). The low
// half of a slot xor the wanted one is 0 for the key, below 2^20 for
// another key of this generation and at least 2^20 for a free slot. Which
// slot holds an entry never shows in the output, so the bytes are exactly
// those of the plain form, one lzw_table_lookup / lzw_put_code per pixel;
// the tests run both and compare.
// The entries that extend a string by its own last byte (the runs of flat
// areas) are also cached in run_next and run_two, indexed by code, so a run
// costs one dependent array load per one or two pixels; runs are looked for
// only while the picture is flat (look_for_runs, from the pixels a code of
// the last stretch).
//
// Output: every byte the encoder makes is staged in `out` (the minimum code
// size byte, closed sub-blocks, at the end the last sub-block and the
// terminator) and leaves through flush_out, the one place that writes to the
// stream (or to the receiver set by lzw_encode_set_output). Whole sub-blocks
// are framed straight from the row loop's staging area into `out`.
#include "gif/lzw_encode.h"
#include "gif/internal/lzw_encode_plain.h"
#include "gif/internal/plain_forms.h"

#include <bit>
#include <cstdio>
#include <cstring>

#include "image/internal/byte_order.h"
#include "image/internal/invariant.h"

namespace {

using State = decltype(LzwEncoder::private_impl);

constexpr uint32_t kSlotMask = LZW_TABLE_SLOTS - 1;
constexpr uint32_t kEmptyKey = 0xFFFFFu;

inline uint32_t hash_of(uint32_t key) { return (key ^ (key >> 12)) & kSlotMask; }

// A slot is empty when its key field (top 20 bits) is all ones; no real key
// reaches 0xFFFFF because prefix codes stop at 4094.
inline bool slot_empty(uint32_t slot) { return (slot >> 12) == kEmptyKey; }

// The one place where the encoder's bytes reach the stream: everything
// staged in `out`, in one write.
void flush_out(FILE *stream, State &s) {
  if (s.out_count > 0) {
    if (s.output)
      s.output(s.output_context, s.out, static_cast<size_t>(s.out_count));
    else
      std::fwrite(s.out, 1, static_cast<size_t>(s.out_count), stream);
  }
  s.out_count = 0;
}

// Makes room for `n` more staged bytes (n <= 258).
inline void out_room(FILE *stream, State &s, int32_t n) {
  if (s.out_count + n > static_cast<int32_t>(sizeof s.out)) flush_out(stream, s);
}

// Closes the full sub-block in `buffer`: its 255 and its bytes join the
// staged ones.
void close_block(FILE *stream, State &s) {
  out_room(stream, s, LZW_SUB_BLOCK + 1);
  uint8_t *to = s.out + s.out_count;
  to[0] = LZW_SUB_BLOCK;
  std::memcpy(to + 1, s.buffer, LZW_SUB_BLOCK);
  s.out_count += LZW_SUB_BLOCK + 1;
  s.count = 0;
}

// The end of the data: the last sub-block (if any bytes wait) and the
// terminator are staged, and everything staged is written.
void finish_out(FILE *stream, State &s) {
  out_room(stream, s, s.count + 2);
  if (s.count > 0) {
    s.out[s.out_count++] = static_cast<uint8_t>(s.count);
    std::memcpy(s.out + s.out_count, s.buffer, static_cast<size_t>(s.count));
    s.out_count += s.count;
    s.count = 0;
  }
  s.out[s.out_count++] = 0x00;  // block terminator
  flush_out(stream, s);
  s.finished = 1;
}

// Whole bytes into the sub-blocks, with the framing of lzw_put_byte: a full
// sub-block is closed only when a further byte arrives.
void drain(FILE *stream, State &s, const uint8_t *bytes, size_t n) {
  while (n > 0) {
    if (s.count == LZW_SUB_BLOCK) close_block(stream, s);
    if (s.count == 0 && n > LZW_SUB_BLOCK) {
      // A whole sub-block with a byte after it: framed straight into the
      // staged output.
      out_room(stream, s, LZW_SUB_BLOCK + 1);
      s.out[s.out_count] = LZW_SUB_BLOCK;
      std::memcpy(s.out + s.out_count + 1, bytes, LZW_SUB_BLOCK);
      s.out_count += LZW_SUB_BLOCK + 1;
      bytes += LZW_SUB_BLOCK;
      n -= LZW_SUB_BLOCK;
      continue;
    }
    size_t take = static_cast<size_t>(LZW_SUB_BLOCK - s.count);
    if (take > n) take = n;
    std::memcpy(s.buffer + s.count, bytes, take);
    s.count += static_cast<int32_t>(take);
    bytes += take;
    n -= take;
  }
}

constexpr size_t kStageBytes = 8192;
// Pixels a code from which a picture counts as flat, where the row loop
// looks for runs.
constexpr size_t kFlatPixels = 8;
constexpr size_t kStageSlack = 1024;
// No code: a run_next entry not cached yet, or a key fast_lookup misses.
constexpr uint16_t kNoEntry = 0xFFFF;
// The fast form's slots: 0..32767 are home slots, probes run on through the
// spare ones and then wrap to 0.
constexpr uint32_t kProbeSlots = LZW_FAST_SLOTS + LZW_TABLE_PAD;
static_assert(LZW_FAST_SLOTS == 1 << 15);
// Generations run from 1 to kGenerations - 1 (12 bits); 0 marks the slots
// of a new or reset table, which are free.
constexpr uint32_t kGenerations = 1u << 12;
constexpr uint32_t kKeyBits = 20;
// root's generations run from 1 to kRootGenerations - 1.
constexpr uint32_t kRootGenerations = 1u << 4;
// The low half of a slot for the key in generation gen.
inline uint32_t stamped(uint32_t gen, uint32_t key) { return gen << kKeyBits | key; }
// What a slot says of the key whose stamped form is `want`.
inline bool slot_holds(uint64_t slot, uint32_t want) { return static_cast<uint32_t>(slot) == want; }
inline bool slot_taken(uint64_t slot, uint32_t want) {
  return ((static_cast<uint32_t>(slot) ^ want) >> kKeyBits) == 0;
}

// Home slot of the row loop's table: a multiplicative hash spreads the keys
// of neighbouring codes and similar bytes, which the plain hash clusters.
// Four times the plain table's slots: at most one in eight is taken, so a
// probe seldom goes past the home slot. The branch on that mispredicts
// about as often as it is taken, and with the plain table's size it was
// the largest cost on pictures with few repeated strings (fewer slots keep
// the table in L1 but cost more than the misses they save).
inline uint32_t fast_home(uint32_t key) { return (key * 0x9E3779B1u) >> 17; }

void clear_fast_table(State *e) {
  if (++e->root_generation >= kRootGenerations) {  // after 15 clears: root starts over
    std::memset(e->root, 0, sizeof e->root);
    e->root_generation = 1;
  }
  if (++e->generation >= kGenerations) {  // after 4095 clears: start the stamps over
    std::memset(e->fast, 0, sizeof e->fast);
    e->generation = 1;
  }
  // The run caches only when used since the last clear: pictures without
  // runs never fill them.
  if (e->runs_cached) {
    std::memset(e->run_next, 0xFF, sizeof e->run_next);
    std::memset(e->run_two, 0xFF, sizeof e->run_two);
    e->runs_cached = 0;
  }
}

// Whether the key's entry belongs in root: its prefix is a single pixel.
inline bool in_root(const State *e, uint32_t key) {
  return key >> 8 < static_cast<uint32_t>(e->clear_code);
}

// The code stored for the key in this generation, or kNoEntry.
inline uint32_t fast_lookup(const State *e, uint32_t key) {
  if (in_root(e, key)) {
    const uint32_t code = e->root[key] ^ e->root_generation << 12;
    return code < 4096 ? code : kNoEntry;
  }
  const uint32_t want = stamped(e->generation, key);
  uint32_t h = fast_home(key);
  for (;;) {
    const uint64_t slot = e->fast[h];
    if (slot_holds(slot, want)) return static_cast<uint32_t>(slot >> 32);
    if (!slot_taken(slot, want)) return kNoEntry;
    h = h + 1 == kProbeSlots ? 0 : h + 1;
  }
}

// Stores a key that the table does not hold in the first free slot.
inline void fast_insert(State *e, uint32_t key, uint32_t code) {
  if (in_root(e, key)) {
    e->root[key] = static_cast<uint16_t>(e->root_generation << 12 | code);
    return;
  }
  const uint32_t want = stamped(e->generation, key);
  uint32_t h = fast_home(key);
  while (slot_taken(e->fast[h], want)) h = h + 1 == kProbeSlots ? 0 : h + 1;
  e->fast[h] = static_cast<uint64_t>(code) << 32 | want;
}

// What holds between calls (see the top of the file); read by invariants
// alone, which other builds than the checking ones compile away.
[[maybe_unused]] inline bool state_ok(const State &s) {
  return s.bit_count >= 0 && s.bit_count < 8 && s.count >= 0 && s.count <= LZW_SUB_BLOCK &&
         s.next_code <= LZW_MAX_CODE && s.code_size <= 12 && s.generation < kGenerations &&
         s.root_generation < kRootGenerations;
}

// The state the row loop keeps in registers.
struct RowState {
  uint32_t prefix, last;  // string matched so far; the last pixel fed
  uint32_t next_code;
  uint32_t code_size;  // code_limit is 2^code_size
  uint64_t bits;       // waiting bits, fewer than 8 between codes
  uint32_t count;
  uint8_t *out;  // the next byte of the staging area
};

// Packs `code` in `width` bits least significant bit first into the
// staging area of whole bytes. Every code stores all 8 bytes of the
// accumulator (the area has room past kStageBytes) and keeps the whole
// ones, so packing has no branch.
inline void pack(RowState &st, uint32_t code, uint32_t width) {
  st.bits |= static_cast<uint64_t>(code) << st.count;
  st.count += width;
  le64_store(st.out, st.bits);
  const uint32_t whole = st.count >> 3;  // 0..2
  st.out += whole;
  st.bits >>= 8 * whole;
  st.count &= 7;
}

// The growth rule without a branch: one bit wider right after the code
// written while next_code >= 2^code_size (next_code < 4096, so never two
// bits at once).
inline uint32_t grown(uint32_t code_size, uint32_t next_code) {
  return code_size + ((next_code >> code_size) != 0 ? 1u : 0u);
}

inline uint32_t width_at(uint32_t next_code) {
  return 32u - static_cast<uint32_t>(__builtin_clz(next_code - 1));
}

// Packs codes[0..k), all kW bits wide, after the `count` waiting bits in
// `bits` into the staging area at `out`. Eight codes fill exactly kW bytes,
// so the bit position repeats every eight codes and each half of eight
// (four codes) has its own fixed position and step: the loop shifts by
// constants and by values worked out once. Every store writes all 8 bytes
// of the accumulator, as pack does.
template <uint32_t kW>
void pack_width(uint64_t &bits_io, uint32_t &count_io, uint8_t *&out_io, const uint16_t *c,
                size_t k) {
  uint64_t bits = bits_io;
  uint32_t count = count_io;
  uint8_t *out = out_io;
  const uint16_t *const stop = c + k;
  if (stop - c >= 8) {
    // The first half starts at `count`, the second at `mid`; each moves
    // the output on by whole bytes.
    const uint32_t mid = (count + 4 * kW) & 7, step_a = (count + 4 * kW) >> 3;
    const uint32_t step_b = (mid + 4 * kW) >> 3;
    for (; stop - c >= 8; c += 8) {
      const uint64_t a = c[0] | static_cast<uint64_t>(c[1]) << kW |
                         static_cast<uint64_t>(c[2]) << 2 * kW |
                         static_cast<uint64_t>(c[3]) << 3 * kW;
      const uint64_t b = c[4] | static_cast<uint64_t>(c[5]) << kW |
                         static_cast<uint64_t>(c[6]) << 2 * kW |
                         static_cast<uint64_t>(c[7]) << 3 * kW;
      bits |= a << count;
      le64_store(out, bits);
      out += step_a;
      bits >>= 8 * step_a;
      bits |= b << mid;
      le64_store(out, bits);
      out += step_b;
      bits >>= 8 * step_b;
    }
  }
  for (; c < stop; c++) {
    bits |= static_cast<uint64_t>(*c) << count;
    count += kW;
    le64_store(out, bits);
    const uint32_t whole = count >> 3;
    out += whole;
    bits >>= 8 * whole;
    count &= 7;
  }
  bits_io = bits;
  count_io = count;
  out_io = out;
}

// Packs codes[0..m), written while next_code runs on from st.next_code
// (one entry each), into the staging area: the code written while next_code
// is N takes bit_width(N - 1) bits. Each stretch of one width by
// pack_width.
void pack_codes(RowState &st, const uint16_t *codes, size_t m) {
  uint64_t bits = st.bits;
  uint32_t count = st.count;
  uint8_t *out = st.out;
  uint32_t nc = st.next_code;
  while (m > 0) {
    const uint32_t w = width_at(nc);
    size_t k = (1u << w) + 1 - nc;  // codes before the width grows
    if (k > m) k = m;
    switch (w) {
      case 3: pack_width<3>(bits, count, out, codes, k); break;
      case 4: pack_width<4>(bits, count, out, codes, k); break;
      case 5: pack_width<5>(bits, count, out, codes, k); break;
      case 6: pack_width<6>(bits, count, out, codes, k); break;
      case 7: pack_width<7>(bits, count, out, codes, k); break;
      case 8: pack_width<8>(bits, count, out, codes, k); break;
      case 9: pack_width<9>(bits, count, out, codes, k); break;
      case 10: pack_width<10>(bits, count, out, codes, k); break;
      case 11: pack_width<11>(bits, count, out, codes, k); break;
      default: pack_width<12>(bits, count, out, codes, k); break;
    }
    codes += k;
    m -= k;
    nc += static_cast<uint32_t>(k);
  }
  st.bits = bits;
  st.count = count;
  st.out = out;
  st.next_code = nc;
  st.code_size = width_at(nc);
}

// The hot loop over row[0..n). The caller sees to it that three more
// pixels follow row[n - 1] (the run check reads four at a time) and that n
// new entries keep next_code below 4095, so that neither needs a test per
// pixel. At most 2 whole bytes are staged per pixel. kMasked: pixels keep
// only their low bits (codes below 8 bits); with 8-bit codes every byte is
// a pixel.
//
// Per pixel: at a single pixel's string, one 16-bit load of its root
// entry; a hit leads into a longer string and a miss back to a single
// pixel, so the loop keeps the two states apart and knows which part of
// the table to ask without a test. In a longer string, one 64-bit load of the home slot nearly
// always settles the probe, one compare of its low half for a hit and one of the bits above the key
// for a free slot; the branch on hit or miss is left to the predictor, which lets the next pixels
// start on the likelier outcome. A miss stores the slot from the wanted low half and the next code.
// kRuns: four or more pixels equal to the last one take the run loop, one
// run_next load per pixel; the caller asks for it on flat pictures, where
// runs are found all the time (elsewhere the check per pixel found one
// seldom and cost more than the table's steps it saved). The codes are the
// same either way.
// The codes to write are only noted, and packed by pack_codes at the end
// of the chunk: the loop keeps fewer values live, and the packing runs
// eight codes at a time. Returns how many codes the chunk wrote. Kept out
// of line so that its registers are its own.
template <bool kMasked, bool kRuns>
[[gnu::noinline]] size_t hot_loop(State *e, RowState &rs, const uint8_t *row, size_t n,
                                  uint32_t pixel_mask) {
  RowState st = rs;
  uint32_t prefix = st.prefix, last = st.last;
  const uint32_t gen_high = e->generation << kKeyBits;
  const uint32_t root_high = e->root_generation << 12;
  const uint32_t roots = static_cast<uint32_t>(e->clear_code);  // prefixes in root
  uint32_t next = st.next_code;                                 // the next entry's code
  uint16_t codes[LZW_MAX_CODE];                                 // n < 4095 codes
  uint16_t *put = codes;
  const uint8_t *at = row, *const end = row + n;
  // Masking keeps a pixel's low bits; four pixels at once get the mask in
  // every byte.
  auto px = [pixel_mask](uint32_t v) { return kMasked ? v & pixel_mask : v; };
  const uint32_t four_mask = pixel_mask * 0x01010101u;
  // Whether the next four pixels equal the last one.
  auto run_ahead = [&] {
    uint32_t four;
    std::memcpy(&four, at, sizeof four);
    return (kMasked ? four & four_mask : four) == last * 0x01010101u;
  };
  // A run of pixels equal to the last: every entry on the way is in
  // run_next. Only the first pixel's equality to `last` is needed for the
  // right codes (the loop checks each pixel); asking for four keeps the run
  // loop to where it pays.
  auto run = [&] {
    const uint32_t byte = px(*at);
    e->runs_cached = 1;
    do {
      if (end - at >= 2 && px(at[1]) == byte) {
        // Two pixels at once where the string two on is known: flat
        // areas wait on one load per two pixels.
        const uint32_t two = e->run_two[prefix];
        if (two != kNoEntry) {
          prefix = two;
          at += 2;
          continue;
        }
      }
      uint32_t found = e->run_next[prefix];
      if (found == kNoEntry) {
        // Not cached yet: the general step may have added the entry.
        const uint32_t key = prefix << 8 | byte;
        found = fast_lookup(e, key);
        if (found == kNoEntry) {
          *put++ = static_cast<uint16_t>(prefix);
          found = next++;
          fast_insert(e, key, found);
          e->run_next[prefix] = static_cast<uint16_t>(found);
          found = byte;  // a miss starts over at the single pixel
        } else {
          e->run_next[prefix] = static_cast<uint16_t>(found);
        }
      } else if (const uint32_t after = e->run_next[found]; after != kNoEntry) {
        e->run_two[prefix] = static_cast<uint16_t>(after);
      }
      prefix = found;
      at++;
    } while (at < end && px(*at) == byte);
  };

  // Two states: at a single pixel's string (prefix below `roots`, its
  // entries in root) and inside a longer one (entries in fast). A hit
  // always leads into a longer string and a miss back to a single pixel,
  // so the state follows from the branch already taken.
  if (prefix < roots) goto at_root;
in_string:
  while (at < end) {
    if (kRuns && run_ahead()) {
      run();
      goto after_run;
    }
    const uint32_t byte = px(*at++);
    last = byte;
    const uint32_t key = prefix << 8 | byte;
    const uint32_t want = gen_high | key;
    uint32_t h = fast_home(key);
    uint64_t slot = e->fast[h];
    if (!slot_holds(slot, want) && slot_taken(slot, want)) {
      // Taken by another key: probe on, into the spare slots and then
      // round to slot 0.
      do {
        h = h + 1 == kProbeSlots ? 0 : h + 1;
        slot = e->fast[h];
      } while (!slot_holds(slot, want) && slot_taken(slot, want));
    }
    if (slot_holds(slot, want)) {
      prefix = static_cast<uint32_t>(slot >> 32);
      continue;
    }
    *put++ = static_cast<uint16_t>(prefix);
    // h is the free slot that ended the probe: the key's place.
    e->fast[h] = static_cast<uint64_t>(next) << 32 | want;
    next++;
    prefix = byte;
    goto at_root;
  }
  goto done;
at_root:
  while (at < end) {
    if (kRuns && run_ahead()) {
      run();
      goto after_run;
    }
    const uint32_t byte = px(*at++);
    last = byte;
    const uint32_t key = prefix << 8 | byte;
    const uint32_t found = e->root[key] ^ root_high;
    if (found < 4096) {
      prefix = found;
      goto in_string;
    }
    *put++ = static_cast<uint16_t>(prefix);
    e->root[key] = static_cast<uint16_t>(root_high | next);
    next++;
    prefix = byte;
  }
  goto done;
after_run:
  if (prefix < roots) goto at_root;
  goto in_string;
done:
  st.prefix = prefix;
  st.last = last;
  pack_codes(st, codes, static_cast<size_t>(put - codes));
  rs = st;
  return static_cast<size_t>(put - codes);
}

// One pixel by the table's lookup and insert: the last pixels of a row,
// and every pixel that arrives with next_code at 4095, where a miss writes
// its prefix and then the clear code, both in 12 bits, and starts over.
void one_pixel(State *e, RowState &st, uint32_t byte) {
  st.last = byte;
  const uint32_t key = st.prefix << 8 | byte;
  const uint32_t found = fast_lookup(e, key);
  if (found != kNoEntry) {
    st.prefix = found;
    return;
  }
  pack(st, st.prefix, st.code_size);
  if (st.next_code >= LZW_MAX_CODE) {
    pack(st, static_cast<uint32_t>(e->clear_code), st.code_size);
    st.next_code = static_cast<uint32_t>(e->end_code) + 1;
    st.code_size = static_cast<uint32_t>(e->min_code_size) + 1;
    clear_fast_table(e);
    SHEET_ASSERT(e->generation >= 1 && e->generation < kGenerations);
  } else {
    st.code_size = grown(st.code_size, st.next_code);
    fast_insert(e, key, st.next_code++);
  }
  st.prefix = byte;
}

}  // namespace

extern "C" {

int lzw_encode_start(FILE *stream, LzwEncoder *encoder, int32_t bits) {
  if (!encoder) return 0;
  State *e = &encoder->private_impl;
  if (bits > 8) {
    // A minimum code size above 8 cannot be followed by 12-bit codes in any
    // useful way, and keys would no longer fit 20 bits: write nothing.
    const LzwOutput output = e->output;
    void *const context = e->output_context;
    std::memset(e, 0, sizeof(*e));
    e->output = output;
    e->output_context = context;
    e->finished = 1;
    return 0;
  }
  const int32_t n = bits < 2 ? 2 : bits;
  e->finished = 0;
  e->count = 0;
  e->min_code_size = n;
  e->clear_code = 1 << n;
  e->end_code = (1 << n) + 1;
  e->next_code = (1 << n) + 2;
  e->code_size = n + 1;
  e->code_limit = 1 << (n + 1);
  e->prefix = LZW_NO_PREFIX;
  e->bit_count = 0;
  e->bit_buffer = 0;
  e->last_byte = 0;
  e->out_count = 0;
  e->out[e->out_count++] = static_cast<uint8_t>(n);  // the minimum code size byte
  if (kPlainForms) {
    lzw_table_clear(e->table);
  } else {
    e->runs_cached = 1;  // a new encoder's caches hold zeros, not "none"
    e->look_for_runs = 1;
    lzw_table_clear(e->table);
    clear_fast_table(e);
  }
  lzw_put_code(stream, encoder, e->clear_code);
  return 1;
}

// The row loop. The hot part (hot_loop) calls nothing and keeps its state
// in registers; the rare events are taken outside it: draining the staging
// area, and the pixels that arrive with next_code at 4095 (where a miss
// clears the table). Every entry is in the hash table; run_next caches the
// run-type ones (a string followed by its own last byte) for the run loop.
void lzw_encode_row(FILE *stream, LzwEncoder *encoder, const uint8_t *row, int32_t length) {
  if (kPlainForms) {
    lzw_encode_row_plain(stream, encoder, row, length);
    return;
  }
  if (!encoder || !row || length <= 0) return;
  State *e = &encoder->private_impl;
  if (e->finished || e->min_code_size < 2) return;
  SHEET_ASSERT(state_ok(*e));

  // A pixel must be below 2^n; one that is not keeps only its low n bits,
  // so that it can never be taken for a control or table code.
  const uint32_t pixel_mask = static_cast<uint32_t>(e->clear_code - 1) & 0xFFu;
  const size_t n = static_cast<size_t>(length);
  uint8_t stage[kStageBytes + 16];
  RowState st{static_cast<uint32_t>(e->prefix),
              static_cast<uint32_t>(e->last_byte),
              static_cast<uint32_t>(e->next_code),
              static_cast<uint32_t>(e->code_size),
              e->bit_buffer,
              static_cast<uint32_t>(e->bit_count),
              stage};
  size_t i = 0;
  if (st.prefix == LZW_NO_PREFIX) {
    st.prefix = st.last = row[0] & pixel_mask;
    i = 1;
  }

  while (i < n) {
    // Drained well before it is full, so that the hot loop runs for at
    // least kStageSlack / 2 pixels at a time.
    size_t staged = static_cast<size_t>(st.out - stage);
    if (staged > kStageBytes - kStageSlack) {
      drain(stream, *e, stage, staged);
      st.out = stage;
      staged = 0;
    }
    const size_t left = n - i;
    if (st.next_code >= LZW_MAX_CODE || left < 4) {
      one_pixel(e, st, row[i++] & pixel_mask);
      continue;
    }
    // Each pixel adds at most 2 whole bytes (7 waiting bits + 12) and one
    // entry; three pixels stay after the chunk for the run check.
    size_t chunk = (kStageBytes - staged) / 2;
    if (chunk > left - 3) chunk = left - 3;
    if (chunk > LZW_MAX_CODE - st.next_code) chunk = LZW_MAX_CODE - st.next_code;
    // The run loop while the last chunk was flat (kFlatPixels or more
    // pixels a code; a flat stretch makes long codes without it too, so the
    // next chunk takes it).
    using Loop = size_t (*)(State *, RowState &, const uint8_t *, size_t, uint32_t);
    const bool runs = e->look_for_runs != 0;
    const Loop loop = pixel_mask == 0xFF ? (runs ? hot_loop<false, true> : hot_loop<false, false>)
                                         : (runs ? hot_loop<true, true> : hot_loop<true, false>);
    const size_t codes = loop(e, st, row + i, chunk, pixel_mask);
    e->look_for_runs = chunk >= kFlatPixels * codes ? 1 : 0;
    i += chunk;
  }

  drain(stream, *e, stage, static_cast<size_t>(st.out - stage));
  e->prefix = static_cast<int32_t>(st.prefix);
  e->last_byte = static_cast<int32_t>(st.last);
  e->next_code = static_cast<int32_t>(st.next_code);
  e->code_size = static_cast<int32_t>(st.code_size);
  e->code_limit = 1 << st.code_size;
  e->bit_buffer = static_cast<uint32_t>(st.bits);
  e->bit_count = static_cast<int32_t>(st.count);
  SHEET_ASSERT(state_ok(*e));
}

void lzw_encode_finish(FILE *stream, LzwEncoder *encoder) {
  if (!encoder) return;
  const State *e = &encoder->private_impl;
  if (e->finished || e->min_code_size < 2) return;
  if (e->prefix != LZW_NO_PREFIX) lzw_put_code(stream, encoder, e->prefix);
  lzw_put_code(stream, encoder, e->end_code);
  lzw_put_code(stream, encoder, LZW_FLUSH);
}

// The plain row step: one table probe per pixel, one lzw_put_code per
// miss; a pixel keeps only its low n bits, as in the fast form.
void lzw_encode_row_plain(FILE *stream, LzwEncoder *encoder, const uint8_t *row, int32_t length) {
  if (!encoder || !row || length <= 0) return;
  State *e = &encoder->private_impl;
  if (e->finished || e->min_code_size < 2) return;
  const int32_t mask = e->clear_code - 1;
  int32_t p = e->prefix, i = 0;
  if (p == LZW_NO_PREFIX) p = row[i++] & mask;
  while (i < length) {
    const int32_t b = row[i++] & mask;
    const uint32_t key = static_cast<uint32_t>(p) * 256 + static_cast<uint32_t>(b);
    const int32_t found = lzw_table_lookup(e->table, key);
    if (found >= 0) {
      p = found;
      continue;
    }
    lzw_put_code(stream, encoder, p);
    if (e->next_code >= LZW_MAX_CODE) {
      lzw_put_code(stream, encoder, e->clear_code);
      e->next_code = e->end_code + 1;
      e->code_size = e->min_code_size + 1;
      e->code_limit = 1 << e->code_size;
      lzw_table_clear(e->table);
    } else {
      lzw_table_insert(e->table, key, e->next_code);
      e->next_code++;
    }
    p = b;
  }
  e->prefix = p;
  e->last_byte = p;  // not used by this form; kept defined
}

void lzw_put_code(FILE *stream, LzwEncoder *encoder, int32_t code) {
  if (!encoder) return;
  State *e = &encoder->private_impl;
  if (code == LZW_FLUSH) {
    while (e->bit_count > 0) {
      lzw_put_byte(stream, encoder, static_cast<int32_t>(e->bit_buffer & 0xFF));
      e->bit_buffer >>= 8;
      e->bit_count -= 8;
    }
    e->bit_count = 0;
    e->bit_buffer = 0;
    lzw_put_byte(stream, encoder, LZW_FLUSH);
  } else {
    // Unsigned arithmetic: an out-of-range code damages the stream but
    // never the program.
    e->bit_buffer |= static_cast<uint32_t>(code) << (e->bit_count & 31);
    e->bit_count += e->code_size;
    while (e->bit_count >= 8) {
      lzw_put_byte(stream, encoder, static_cast<int32_t>(e->bit_buffer & 0xFF));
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
  if (!encoder) return;
  State &s = encoder->private_impl;
  if (s.finished) return;
  if (value == LZW_FLUSH) {
    finish_out(stream, s);
    return;
  }
  if (s.count == LZW_SUB_BLOCK) close_block(stream, s);
  s.buffer[s.count++] = static_cast<uint8_t>(value);
}

void lzw_encode_set_output(LzwEncoder *encoder, LzwOutput output, void *context) {
  if (!encoder) return;
  encoder->private_impl.output = output;
  encoder->private_impl.output_context = context;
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
