// The LZW decoder's whole-picture way (lzw_decode_picture on a record just
// started): the data is gathered out of its sub-blocks in bulk, through a
// window where the stream can be read again, into one block where not, and
// strings are written forward across rows, short ones as one 8-byte store,
// long ones copied from where they already stand in the picture. No row is
// tracked while codes decode: the few streams that abandon a row, or end
// one a pixel short before the picture's end, are decoded again row by row
// from the start (see decode_picture()). The table and the row-by-row way
// are described in gif/lzw_decode.cpp.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>

#include "gif/internal/lzw_decode_state.h"
#include "image/internal/byte_order.h"
#include "image/sized.h"

namespace lzw_decode_detail {

namespace {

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
  bool ended = false;       // the zero-length sub-block (or the end of the file) met
  bool failed = false;      // memory ran out before the next sub-block was read
  bool stops = false;       // LZW_DAMAGE_STOPS: the data ends with the source
  int64_t start = -1;       // where the data starts in the stream, when windowed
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
  tail,     // fewer than kSlack pixels left: go on with exact writes
  done,     // every pixel written, or every further one would be 0
  stopped,  // LZW_DAMAGE_STOPS: the data stopped (Flat::stop says why)
  again,    // decode the picture again row by row (an abandoned row, an end
            // code a pixel short of a row's end before the last row, memory)
};

// Strings are written with up to kSlack - 1 bytes of overshoot while this
// much room is left (31 for long strings, copied 32 bytes at a time, 37 for
// the mid-length ones below); the bytes past a string's end are written over
// by the next one, or put back to 0 where decoding stops.
constexpr int32_t kSlack = 40;

// What the fast way keeps free past the next pixel where it checks: the
// overshoot, and 63 short strings (a top-up of 56 bits or more holds at most
// 63 codes, each of at least 1 bit, each short string at most 6 pixels).
constexpr int32_t kRunRoom = kSlack + 63 * kWordPixels;

// Strings of 7 to kMidPixels pixels can go the short strings' way too: the
// word, then kMidCopy bytes from where the string already stands, past the
// word's pixels (a root's position is 0: its bytes are junk past its one
// pixel, written over by the next string). That costs every short string
// a load and a store of kMidCopy bytes, which stall where they meet the
// overlapping stores of the strings just written (pictures of strings of
// one or two pixels decode half as slow again that way), and saves a
// mid-length string the long way and the branch that sends it there, which
// pictures of short and long strings mixed mispredict. Which way pays
// follows from the strings' mean length: groups<> takes that way while the
// last kMidWindow codes or more averaged kMidMean to kMidPixels pixels
// (bands of one index that a quantiser left, long runs of a transparent
// index among short strings), and the record keeps the choice for its next
// picture (an animation's frames are alike). Longer on average, most
// strings take the long way anyway (flat art): there the mid way saved g++'s
// build 6% of its instructions and cost clang's 8%, and no time.
constexpr int32_t kMidCopy = 32;
constexpr int32_t kMidPixels = kWordPixels + kMidCopy;
constexpr uint64_t kMidWindow = 1024;
constexpr uint64_t kMidMean = 4;
static_assert(kMidPixels < kSlack, "a mid-length string's overshoot stays in the slack");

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

// Where a string stands is kept in `positions` as a mark: the low 32 bits
// of its address, so that the whole-picture way can set it from a pointer
// into the picture alone. A mark less another gives the distance between
// two places in the picture (which is smaller than 2^31 bytes).
inline int32_t mark_of(const uint8_t *at) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at)));
}
// The place that mark m names, found from a place at or after it.
inline const uint8_t *marked(const uint8_t *after, int32_t m) {
  return after - static_cast<uint32_t>(mark_of(after) - static_cast<uint32_t>(m));
}

// v, kept in a register from here on: the compiler no longer sees it as a
// constant, to be made again (or reloaded) at every use.
inline void in_register(uint64_t &v) {
#if defined(__GNUC__)
  asm("" : "+r"(v));
#else
  (void)v;
#endif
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
  int32_t slot;  // what the last code defined: running_code - 2
  int32_t code_size;
  int32_t slot_alarm;  // past this the codes widen, or the table is full
  int32_t p;           // next pixel
  uint64_t prev_word;  // the last code's string, or kNoWord
  int32_t prev_at;     // where it stands (where the next one starts, after a
                       // clear code)
  int32_t stop;        // why the data stopped short (LZW_STOP_), if it did
};

// While a whole picture decodes, the clear and end codes' word: a length
// no string has, above every other word, so that one comparison of the
// word tells a short string from all else. It is also what "no code"
// extends to (see kPlace), so the code after a clear code gives that
// word to the end code's slot without a test.
constexpr uint64_t kNoString = uint64_t{0xFFFF} << 48;
constexpr uint32_t kNoLength = 0xFFFF;  // its length
// The word of "no code".
constexpr uint64_t kNoWord = kNoString - kOneLonger;

// The whole-picture way keeps the last word in the form its extension
// wants: the word one pixel longer with no pixel added (`base`, kNoString for "no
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
  const uint8_t *data;  // the gathered data
  const uint8_t *in;    // as in run<>; at most in_last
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

// A run is 8 codes of kCodeSize bits, kCodeSize bytes from where it
// starts (`shift` bits into its first byte, the same for every run of a
// stretch): code kI of it, out of the run's first 8 bytes (`a`) or, where
// it ends past them, the 8 from its seventh byte (`b`), each shifted down
// by `shift`.
constexpr uint32_t kRun = 8;
constexpr uint32_t kSecondAt = 6;  // bytes
template <uint32_t kCodeSize>
constexpr bool kRunTakesTwo = kRun *kCodeSize > 64 - 7;
template <uint32_t kCodeSize, uint32_t kI>
inline uint64_t code_in_run(uint64_t a, uint64_t b) {
  constexpr uint32_t kBit = kI * kCodeSize;
  constexpr uint64_t kMask = (uint64_t{1} << kCodeSize) - 1;
  if constexpr (kBit + kCodeSize <= 64 - 7) {
    return (a >> kBit) & kMask;
  } else {
    static_assert(kBit >= 8 * kSecondAt && kBit + kCodeSize - 8 * kSecondAt <= 64 - 7);
    return (b >> (kBit - 8 * kSecondAt)) & kMask;
  }
}

// Codes of kCodeSize bits read straight from the data in runs of 8 (one or
// two loads a run, each code at a place fixed within it), while the 8 have
// room in the picture and in the data and define no slot past the
// widening: no per-code test for the width, the data or the room. A code other than a defined one
// or the slot being defined (a clear or end code, an undefined one, the slot being defined just
// after a clear code) is left unread for run<false>'s own step, and so is everything once a long
// string leaves too little room.
template <uint32_t kCodeSize, bool kMid>
[[gnu::noinline]] void groups(State *d, uint8_t *const out, int64_t total, Hot &h) {
  const uint8_t *const data = h.data;
  // Bit position of the next code; every code taken moves it and the slot
  // counter together.
  uint64_t pos = static_cast<uint64_t>(h.in - data) * 8 - h.nbits;
  const auto pos_last = static_cast<int64_t>(h.in_last - data) * 8 + 7;  // loads stay in
  if (static_cast<int64_t>(pos) > pos_last) return;
  uint64_t slot = h.slot;
  // The last slot a code may be taken at: no widening (nor in the slot
  // after it, whose position is set ahead), and its load within the data.
  const int64_t last_slot = std::min<int64_t>(
      int64_t{h.alarm} - 2,
      static_cast<int64_t>(slot) + (pos_last - static_cast<int64_t>(pos)) / kCodeSize);
  // The next pixel, as a pointer: no register holds the picture's start.
  uint8_t *o = out + h.p;
  uint64_t prev_base = h.prev_base;
  uint64_t prev_place = h.prev_place;
  uint8_t *const fast_end = out + (total - kRunRoom);
  uint8_t *const out_end = out + total;
  // Where the last string starts is kept as the position of the slot the
  // next code defines, set ahead.
  if (static_cast<int64_t>(slot) <= last_slot) d->positions[slot + 1] = mark_of(out + h.prev_at);

  // kPlace in the frame: indexed off the stack pointer, it takes no
  // register for its address in the loop.
  uint64_t place[kMid ? kMidPixels + 1 : 8];
  std::memcpy(place, kPlace, sizeof kPlace);
  if constexpr (kMid) std::fill(place + 8, place + kMidPixels + 1, 0);  // no room
  // A run of codes starts with room for their overshoot (see kRunRoom).
  constexpr int64_t kGroupRoom =
      kMid ? std::max<int64_t>(kRunRoom, kSlack + int64_t{kRun} * kMidPixels) : kRunRoom;
  uint8_t *const group_end = out + (total - kGroupRoom);
  uint64_t one_longer = kOneLonger;
  in_register(one_longer);
  // The first word too long for the short strings' way (the clear and end
  // codes' included: see kNoString).
  uint64_t too_long = uint64_t{kMid ? kMidPixels + 1 : kWordPixels + 1} << 48;
  in_register(too_long);

  // One code: false when it is left unread (with the slot taken back) or
  // leaves too little room.
  const auto take = [&](uint64_t code) __attribute__((always_inline))->bool {
    // The slot this code defines.
    const uint64_t at = ++slot;
    uint64_t word;
    if (code < at) [[likely]] {
      word = d->strings[code];
    } else if (code == at && prev_base != kNoString) {
      // The slot being defined: the last string and its own first pixel.
      word = prev_base + first_of(prev_base) * prev_place;
    } else {
      slot--;
      return false;
    }
    const auto len = static_cast<uint32_t>(length_of(word));
    // (for the slot being defined, the new word is `word` itself)
    const uint64_t defined = prev_base + first_of(word) * prev_place;
    if (kMid && word < too_long && code < at) [[likely]] {
      struct Copied {
        uint64_t words[kMidCopy / 8];
      } v;
      std::memcpy(&v, marked(o, d->positions[code]) + kWordPixels, kMidCopy);
      d->positions[at + 1] = mark_of(o);
      d->strings[at] = defined;
      le64_store(o, word);
      std::memcpy(o + kWordPixels, &v, kMidCopy);
      prev_base = word + one_longer;
      prev_place = place[len];
      o += len;
      return true;
    }
    if ((kMid ? len <= static_cast<uint32_t>(kWordPixels) : word < too_long)) [[likely]] {
      d->positions[at + 1] = mark_of(o);
      d->strings[at] = defined;
      le64_store(o, word);
      prev_base = word + one_longer;
      prev_place = place[len];
      o += len;
      return true;
    }
    if (len == kNoLength) {  // the clear or end code: back to run<false>'s step
      slot--;
      return false;
    }
    // A long string (see run<>); for the slot being defined (code == at),
    // where the last string stands, set ahead.
    const uint8_t *const src = marked(o, d->positions[code]);
    d->positions[at + 1] = mark_of(o);
    d->strings[at] = defined;
    const int64_t room = out_end - o;
    uint8_t *const dst = o;
    const int64_t n = int64_t{len} - (code == at);  // at least 6
    prev_base = word + kOneLonger;
    prev_place = 0;
    if (n <= room - kSlack) {
      // (unrolled, the loop costs a long string more than it saves)
      int64_t k = 0;
      _Pragma("GCC unroll 1") do {
        copy32(dst + k, src + k);
        k += 32;
      }
      while (k < n)
        ;
      dst[n] = first_of(word);
      o += len;
    } else {
      std::memcpy(dst, src, static_cast<size_t>(n < room ? n : room));
      if (code == at && n < room) dst[n] = first_of(word);
      o += len < room ? len : room;
    }
    return o <= fast_end;
  };

  {
    // Runs of 8 codes. Every way out of a run but its last code leaves
    // through `left`, so the short string's step is the loop's whole body.
    const uint32_t shift = pos & 7;
    const uint8_t *run = data + (pos >> 3);
    uint64_t first = slot;
    while (o <= group_end && static_cast<int64_t>(slot) <= last_slot - (kRun - 1)) {
      first = slot;
      const uint64_t a = le64_load(run) >> shift;
      const uint64_t b = kRunTakesTwo<kCodeSize> ? le64_load(run + kSecondAt) >> shift : 0;
      const bool whole = [&]<uint32_t... kI>(std::integer_sequence<uint32_t, kI...>) {
        return (take(code_in_run<kCodeSize, kI>(a, b)) && ...);
      }
      (std::make_integer_sequence<uint32_t, kRun>{});
      if (!whole) goto left;
      run += kCodeSize;
    }
    first = slot;
  left:
    pos = static_cast<uint64_t>(run - data) * 8 + shift + (slot - first) * kCodeSize;
  }
  // Back to run<>'s bits: what is left of the byte the next code starts in.
  const uint64_t byte = pos >> 3;
  const uint32_t used = pos & 7;
  h.in = data + byte + 1;
  h.bits = data[byte] >> used;
  h.nbits = 8 - used;
  h.p = o - out;
  h.prev_base = prev_base;
  h.prev_place = prev_place;
  if (slot != h.slot) h.prev_at = marked(o, d->positions[slot + 1]) - out;
  h.slot = slot;
}

// groups<> for each code size (started() keeps it within 1..12).
template <bool kMid>
constexpr void (*kGroups[LZW_MAX_BITS + 1])(State *, uint8_t *, int64_t, Hot &) = {
    nullptr,          groups<1, kMid>,  groups<2, kMid>, groups<3, kMid>, groups<4, kMid>,
    groups<5, kMid>,  groups<6, kMid>,  groups<7, kMid>, groups<8, kMid>, groups<9, kMid>,
    groups<10, kMid>, groups<11, kMid>, groups<12, kMid>};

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
  // Whether groups<> takes the mid-length strings with the short ones (as
  // the record's last picture ended), and the codes and pixels it took
  // since that was last decided.
  bool mid_way = d->mid_way != 0;
  uint64_t window_codes = 0, window_pixels = 0;

  for (;;) {
    if (kTail && p >= total) break;

    if constexpr (!kTail) {
      Hot h{f.g.data, in, in_last, bits, nbits, alarm, slot, p, prev_base, prev_place, prev_at};
      if (in <= in_last) {
        (mid_way ? kGroups<true> : kGroups<false>)[code_size](d, out, total, h);
        window_codes += h.slot - slot;
        window_pixels += static_cast<uint64_t>(h.p - p);
        if (window_codes >= kMidWindow) {
          mid_way = window_pixels >= kMidMean * window_codes &&
                    window_pixels < uint64_t{kMidPixels} * window_codes;
          window_codes = window_pixels = 0;
        }
      }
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
      d->positions[slot] = mark_of(out + prev_at);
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
      if (word == kNoString) [[unlikely]] {
        // The clear code or the end code.
        if (static_cast<int32_t>(code) == d->clear_code) {
          slot = static_cast<uint32_t>(d->clear_code);  // the next code's is the end code's
          code_size = static_cast<uint32_t>(d->min_code_size) + 1;
          mask = kCodeMask[code_size];
          alarm = static_cast<uint32_t>(slot_alarm(static_cast<int32_t>(code_size)));
          prev_base = kNoString;  // "no code": the next code defines nothing
          prev_place = 0;
          prev_at = p;
          continue;
        }
        if (stops) {
          outcome = Outcome::stopped;
          f.stop =
              static_cast<int32_t>(code) == d->end_code ? LZW_STOP_END_CODE : LZW_STOP_BAD_CODE;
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
      from = marked(out + p, d->positions[code]) - out;
    } else if (code == slot && prev_base != kNoString) {
      // The slot being defined: the last string and its own first pixel.
      word = prev_base + first_of(prev_base) * prev_place;
      d->strings[slot] = word;
      d->positions[slot] = mark_of(out + prev_at);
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

  if constexpr (!kTail) d->mid_way = mid_way;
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
  for (int32_t r = 0; r < d->clear_code; r++) d->positions[r] = mark_of(out);  // see kMidPixels
  d->strings[d->clear_code] = d->strings[d->end_code] = kNoString;
  // The fast way wants 8 bytes of data to load, or its end.
  Outcome outcome = !g.ended && g.length - kLead < 8 ? Outcome::again : run<false>(stream, d, f);
  if (outcome == Outcome::tail) {
    std::memset(out + f.p, 0, static_cast<size_t>(total - f.p));
    outcome = run<true>(stream, d, f);
  }
  d->strings[d->clear_code] = d->strings[d->end_code] = 0;  // as the rows want them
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

}  // namespace

// The picture from a record just started: decoded whole from the gathered
// data; when that meets an abandoned row, decoded again row by row from the
// start of the data, read again from the stream or handed out from the
// gathered block.
LzwProgress decode_picture(Source *stream, State *d, uint8_t *pixels, int32_t width,
                           int32_t height) {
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

}  // namespace lzw_decode_detail
