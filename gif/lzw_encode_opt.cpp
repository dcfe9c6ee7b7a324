// The optimising LZW encoder (gif/internal/lzw_encode_opt.h).
//
// The string table (Table below) is a small hash table whose entries can be
// taken out again in reverse order, so a clear or the undo of a look-ahead
// touches only the slots that were set. Two tables: the real one, and a
// second for the look-ahead's fresh start.
#include "gif/internal/lzw_encode_opt.h"

#include <cstring>
#include <initializer_list>
#include <new>

#include "gif/internal/plain_forms.h"
#include "gif/lzw_encode.h"
#include "image/sized.h"

namespace {

constexpr int32_t kMaxNext = 4095;        // as the standard encoder: 4095 is never assigned
constexpr int64_t kMinWindow = 512;       // look-ahead window, at least
constexpr int64_t kMaxWindow = 16384;     // ... and at most
constexpr int64_t kRecheck = 4096;        // pixels between looks at a frozen table,
constexpr int64_t kFrozenWindow = 10240;  // ... each over this many
constexpr int32_t kSettled = 3;           // the same choice this often in a row ...
constexpr int32_t kLookAgain = 8;         // ... is looked at again only every 8th time
constexpr int64_t kSpareLook = 65536;     // look-ahead budget beyond 4 n
// Pictures from this size on are counted by the standard encoder when the
// plain clear points must be weighed (its record, half a megabyte, is
// cleared for each: worth it only on larger pictures).
constexpr int64_t kStandardFrom = 32768;

// The string table. In a picture made mostly of runs (flat art; `runs`
// set), a string that goes on with its own last pixel is looked up directly
// in `run`, by the code of the string before it; every code's last pixel is
// kept in `last` then. (Where runs are fewer the test would be a branch
// taken at random, and the string goes where it would go otherwise.) A string of
// two pixels (a single pixel's code, below 2^m, and a pixel) is looked up
// directly in `root`, 2^(2m) 16-bit codes (at most 128 KB) indexed by its
// key, 0 where there is none. Others are in a small hash table: open addressing over `slots` 32-bit
// slots (room for kSlots, 64 KB, so it stays in the cache; fewer are used for a short picture,
// which adds fewer entries: four slots an entry still), probed linearly from a multiplicative hash:
//
//   key:   code << m | pixel   (below 2^20)
//   slot:  31                12 11        0
//         +--------------------+-----------+
//         |        key         | code of string + pixel |   0 = empty
//         +--------------------+-----------+
//
// Entries are removed only in the reverse order they came in (a clear, or
// the undo of a look-ahead), which leaves every probe chain intact; where
// each code's entry went is noted for that. Between pictures every entry is
// empty again, so a table serves picture after picture without being
// cleared.
struct Table {
  static constexpr uint32_t kSlots = 16384;      // four slots an entry at most
  static constexpr uint32_t kRoots = 65536;      // 2^(2m) for m = 8
  static constexpr uint32_t kInRoot = 1u << 31;  // in `where`: a root key, not a slot
  static constexpr uint32_t kInRun = 1u << 30;   // in `where`: the code a run entry goes on
  uint32_t *slot = nullptr;
  uint16_t *root = nullptr;
  uint32_t where[4096];  // set as entries come in: a slot, kInRoot | key or kInRun | code
  uint16_t run[4096];    // with runs: code of string c + its last pixel, 0 for none
  uint8_t last[4096];    // with runs: the last pixel of each code's string
  bool runs = false;
  int32_t m = 0, first = 0, next = 0;
  uint32_t slots = kSlots;  // a power of two, 1024 .. kSlots
  int32_t shift = 18;       // 32 - log2(slots)
  uint32_t roots = 0;       // codes below this are single pixels: 2^m

  // The slots and roots, every one empty; false when memory runs out.
  bool reserve() {
    if (!slot) slot = static_cast<uint32_t *>(sized_alloc(kSlots * sizeof(uint32_t)));
    if (!root) root = static_cast<uint16_t *>(sized_alloc(kRoots * sizeof(uint16_t)));
    return slot != nullptr && root != nullptr;
  }
  // For a picture of n pixels: its codes, and so the entries a generation
  // (or a look-ahead) adds, are at most n + 1.
  void start(int32_t min_code_size, int64_t n, bool with_runs) {
    m = min_code_size;
    first = (1 << m) + 2;
    next = first;
    roots = 1u << m;
    runs = with_runs;
    if (runs) {
      std::memset(run, 0, sizeof run);
      for (uint32_t p = 0; p < roots; p++) last[p] = static_cast<uint8_t>(p);
    }
    slots = 1024;
    shift = 22;
    while (slots < kSlots && slots < 4 * static_cast<uint64_t>(n + 2)) {
      slots *= 2;
      shift--;
    }
  }
  // The whole of `from` (made for the same picture), entries and all.
  void copy(const Table &from) {
    std::memcpy(slot, from.slot, from.slots * sizeof(uint32_t));
    std::memcpy(root, from.root, kRoots * sizeof(uint16_t));
    std::memcpy(where, from.where, sizeof where);
    std::memcpy(run, from.run, sizeof run);
    std::memcpy(last, from.last, sizeof last);
    runs = from.runs;
    next = from.next;
  }
  ~Table() {
    sized_free(slot);
    sized_free(root);
  }
  uint32_t home(uint32_t key) const { return (key * 2654435761u) >> shift; }
  // The empty slot where the last search that found nothing ended, and its
  // key: an add of that key right after (nothing added or taken out between)
  // goes there without probing again.
  static constexpr uint32_t kNoKey = ~0u;  // keys are below 2^20
  mutable uint32_t miss_key = kNoKey, miss_at = 0;
  int32_t find(int32_t code, int32_t b) const {
    return runs && b == last[code] ? run[code] : find_other(code, b);
  }
  // The same for a string whose last pixel is `before` (the pixel before b
  // in a string that takes every pixel as it is), without looking that up.
  template <bool kRuns>
  int32_t find_after(int32_t code, int32_t b, int32_t before) const {
    return kRuns && b == before ? run[code] : find_other(code, b);
  }
  // The same for a pixel other than the string's last (or without runs).
  int32_t find_other(int32_t code, int32_t b) const {
    const uint32_t key = static_cast<uint32_t>(code) << m | static_cast<uint32_t>(b);
    if (static_cast<uint32_t>(code) < roots) return root[key];
    for (uint32_t at = home(key);; at = (at + 1) & (slots - 1)) {
      const uint32_t v = slot[at];
      if (v == 0) {
        miss_key = key;
        miss_at = at;
        return 0;
      }
      if (v >> 12 == key) return static_cast<int32_t>(v & 0xFFF);
    }
  }
  void add(int32_t code, int32_t b) {
    if (runs) {
      last[next] = static_cast<uint8_t>(b);
      if (b == last[code]) {
        run[code] = static_cast<uint16_t>(next);
        where[next++] = kInRun | static_cast<uint32_t>(code);
        return;
      }
    }
    const uint32_t key = static_cast<uint32_t>(code) << m | static_cast<uint32_t>(b);
    if (static_cast<uint32_t>(code) < roots) {
      root[key] = static_cast<uint16_t>(next);
      where[next++] = kInRoot | key;
      return;
    }
    uint32_t at = miss_at;
    if (key != miss_key) {
      at = home(key);
      while (slot[at] != 0) at = (at + 1) & (slots - 1);
    }
    miss_key = kNoKey;
    slot[at] = key << 12 | static_cast<uint32_t>(next);
    where[next++] = at;
  }
  void undo_to(int32_t to) {
    miss_key = kNoKey;
    while (next > to) {
      const uint32_t w = where[--next];
      if (w & kInRoot)
        root[w & ~kInRoot] = 0;
      else if (w & kInRun)
        run[w & ~kInRun] = 0;
      else
        slot[w] = 0;
    }
  }
};

// Where the coder stands: the string being matched, the width of the next
// code, whether the table is frozen.
struct State {
  int32_t prefix = -1;  // code of the string matched so far; -1 before a pixel
  int32_t width = 0;
  bool frozen = false;
};

// Codes into bytes, least significant bit first, in sub-blocks; with no
// buffer only counted. The buffer's first byte is left for the minimum code
// size; each sub-block is its length byte and up to 255 data bytes.
struct BitOut {
  uint8_t *out = nullptr;  // none: count only
  int64_t bytes = 0;       // bytes of code data so far
  uint64_t bits = 0;       // all bits so far
  uint32_t buffer = 0;
  int32_t count = 0;
  int64_t length_at = 1;  // the length byte of the sub-block being filled
  int64_t at = 2;         // where its next data byte goes
  int32_t in_block = 0;   // data bytes in it so far
  void put(int32_t code, int32_t width) {
    bits += static_cast<uint64_t>(width);
    if (!out) return;
    buffer |= static_cast<uint32_t>(code) << count;
    count += width;
    while (count >= 8) {
      byte(buffer & 0xFF);
      buffer >>= 8;
      count -= 8;
    }
  }
  void byte(uint32_t v) {
    // The length byte set as the data come.
    out[at++] = static_cast<uint8_t>(v);
    bytes++;
    out[length_at] = static_cast<uint8_t>(++in_block);
    if (in_block == 255) {
      length_at = at++;
      in_block = 0;
    }
  }
  void flush() {
    if (out && count > 0) byte(buffer & 0xFF);
    count = 0;
    buffer = 0;
  }
};

// The standard encoder's rule after a code: one bit wider when next_code
// has reached 2^width (and width is below 12).
inline void grow(const Table &t, State &s) {
  if (t.next >= (1 << s.width) && s.width < 12) s.width++;
}

// Encodes pixels [from, to) by the standard choices (go on; freeze when
// full, standing in for the clear the standard encoder makes there, which
// the caller weighs separately), counting bits. Returns the bits a pixel of
// the pixels its codes covered.
// Pixels marked in `alt` may be written as `alt_value` instead (flexible
// pixels). Each string is then the longest the table holds from its first
// pixel on, whichever way its flexible pixels are taken (found depth first,
// each pixel's own value tried first, and of strings as long the first
// found taken: on the bench animations that writes fewer bytes than
// alt_value first; beyond the first path at most kBacktrack more strings
// are looked at), and a string starts with whichever of the two values
// gives the longer one, alt_value when both do as well (unchanged pixels
// then join the runs of transparent ones).
struct Match {
  int32_t code;  // of the string
  int64_t end;   // one past its last pixel
};

struct Flex {
  static constexpr int32_t kBacktrack = 128;
  // At most one entry more than the strings looked at (a string is at most
  // 4095 pixels long, each one looked at leaves at most one more waiting).
  static constexpr int32_t kStack = 4096 + kBacktrack + 8;
  struct Step {
    int32_t code;
    int32_t depth;  // pixels matched after the first
  };
  const uint8_t *alt = nullptr;  // none: every pixel as it is
  int32_t value = 0;
  Step *stack = nullptr;  // kStack entries, with alt
  // The code of the string s + pixel i, or 0.
  int32_t extend(const Table &t, int32_t prefix, const uint8_t *px, int64_t i) const {
    if (alt && alt[i]) {
      const int32_t c = t.find(prefix, value);
      return c ? c : t.find(prefix, px[i]);
    }
    return t.find(prefix, px[i]);
  }
  // The value pixel i may take besides its own, or -1.
  int32_t other(const uint8_t *px, int64_t i) const {
    return alt && alt[i] && px[i] != value ? value : -1;
  }
  // The longest string in t whose first pixel, i (of n), is `first`.
  Match longest(const Table &t, int32_t first, const uint8_t *px, int64_t i, int64_t n) const {
    Match best{first, i + 1};
    int32_t top = 0;
    stack[top++] = Step{first, 0};
    int32_t more = -1;  // strings looked at past the first path; -1 on it
    while (top > 0) {
      const Step at = stack[--top];
      if (more >= 0 && ++more > kBacktrack) break;
      const int64_t j = i + 1 + at.depth;
      if (j > best.end) best = Match{at.code, j};
      bool on = false;
      if (j < n) {
        const int32_t own = t.find(at.code, px[j]);
        const int32_t o = other(px, j);
        const int32_t taken = o >= 0 ? t.find(at.code, o) : 0;
        if (taken) stack[top++] = Step{taken, at.depth + 1};
        if (own) stack[top++] = Step{own, at.depth + 1};  // looked at first
        on = own || taken;
      }
      if (!on && more < 0) more = 0;
    }
    return best;
  }
  // The value a new string starts with at pixel i (of n) and its longest
  // string (*m), with the entry prefix + that value in t first when `add`.
  int32_t start(Table &t, int32_t prefix, bool add, const uint8_t *px, int64_t i, int64_t n,
                Match *m) const;
};

int32_t Flex::start(Table &t, int32_t prefix, bool add, const uint8_t *px, int64_t i, int64_t n,
                    Match *m) const {
  int32_t chosen = px[i];
  bool found = false;
  for (const int32_t v : {other(px, i), static_cast<int32_t>(px[i])}) {
    if (v < 0) continue;
    const int32_t mark = t.next;
    if (add) t.add(prefix, v);
    const Match got = longest(t, v, px, i, n);
    t.undo_to(mark);
    if (!found || got.end > m->end) {
      *m = got;
      chosen = v;
      found = true;
    }
  }
  return chosen;
}

// look() without flexible pixels: each string goes on with the pixel's own
// value and the next one starts with it.
template <bool kRuns>
double look_rigid_with(Table &t, State s, const uint8_t *px, int64_t from, int64_t to,
                       uint64_t start_bits) {
  uint64_t bits = start_bits;
  int64_t covered_to = from, i = from;
  if (s.prefix < 0 && i < to) s.prefix = px[i++];
  int32_t before = s.prefix >= 0 ? t.last[s.prefix] : -1;  // the string's last pixel
  for (; i < to; i++) {
    const int32_t b = px[i];
    const int32_t c = t.find_after<kRuns>(s.prefix, b, before);
    before = b;
    if (c) {
      s.prefix = c;
      continue;
    }
    bits += static_cast<uint64_t>(s.width);
    grow(t, s);
    covered_to = i;
    if (!s.frozen && t.next >= kMaxNext) s.frozen = true;
    if (!s.frozen) t.add(s.prefix, b);
    s.prefix = b;
  }
  const int64_t covered = covered_to - from;
  return covered > 0 ? static_cast<double>(bits) / static_cast<double>(covered) : 1e9;
}
double look_rigid(Table &t, const State &s, const uint8_t *px, int64_t from, int64_t to,
                  uint64_t start_bits) {
  return t.runs ? look_rigid_with<true>(t, s, px, from, to, start_bits)
                : look_rigid_with<false>(t, s, px, from, to, start_bits);
}

double look(Table &t, State s, const uint8_t *px, const Flex &flex, int64_t from, int64_t to,
            uint64_t start_bits) {
  uint64_t bits = start_bits;
  int64_t covered_to = from;
  for (int64_t i = from; i < to; i++) {
    const int32_t b = px[i];
    Match m{b, i + 1};
    if (s.prefix < 0) {
      if (flex.alt) {
        flex.start(t, -1, false, px, i, to, &m);
        s.prefix = m.code;
        i = m.end - 1;
        continue;
      }
      s.prefix = b;
      continue;
    }
    const int32_t c = flex.extend(t, s.prefix, px, i);
    if (c) {
      s.prefix = c;
      continue;
    }
    bits += static_cast<uint64_t>(s.width);
    grow(t, s);
    covered_to = i;
    if (!s.frozen && t.next >= kMaxNext) s.frozen = true;
    const int32_t begin = flex.alt ? flex.start(t, s.prefix, !s.frozen, px, i, to, &m) : b;
    if (!s.frozen) t.add(s.prefix, begin);
    if (flex.alt) {
      s.prefix = m.code;
      i = m.end - 1;
      continue;
    }
    s.prefix = begin;
  }
  const int64_t covered = covered_to - from;
  return covered > 0 ? static_cast<double>(bits) / static_cast<double>(covered) : 1e9;
}

// Where a choosing run first left the standard choices: up to there the
// standard encoding is the same, so counting it can start there. `at` is the
// pixel whose code was just put (`bits` counted so far, `s` the state after
// its width grew, `begin` the next string's first value); at a full table
// the standard encoder then clears, at a widening it goes on with the table
// as it stood (kept in `table`: copying it costs about as much as counting
// kKeepFrom pixels, so nearer the start none is noted).
struct Resume {
  enum Kind { none, at_full, at_widening } kind = none;
  int64_t at = 0;
  uint64_t bits = 0;
  State s;
  int32_t begin = 0;
  Table *table = nullptr;  // made for a widening in a sized block; freed by ~Resume
  Resume() = default;
  Resume(const Resume &) = delete;
  Resume &operator=(const Resume &) = delete;
  ~Resume() {
    if (!table) return;
    table->~Table();
    sized_free(table);
  }
};
constexpr int64_t kKeepFrom = 8192;

// The codes a frozen table gives from a pixel on, parsed once. A frozen
// table does not change, so the look at going on with it (at a full table,
// then every kRecheck pixels while it stays frozen) is the same parse each
// time, over windows that overlap: the parse is carried ahead as far as a
// window reaches, the pixels where codes end are noted, and each look only
// counts them. It starts where the run put a code, so it ends codes where
// the run does. Without flexible pixels only (those strings look ahead to
// the window's end).
struct Ahead {
  static constexpr int32_t kRoom = 32768;  // code ends held, more than a window has
  int64_t *ends = nullptr;                 // sized block of kRoom, a ring
  int32_t head = 0, count = 0;             // the oldest held, and how many
  bool valid = false;
  int64_t start = 0;      // the pixel the parse began at
  int64_t parsed_to = 0;  // pixels [start, parsed_to) parsed
  int32_t prefix = -1;    // the string in progress there
  int64_t end_at(int32_t k) const { return ends[(head + k) & (kRoom - 1)]; }
  // The first held end after pixel `at` (count when none).
  int32_t after(int64_t at) const {
    int32_t lo = 0, hi = count;
    while (lo < hi) {
      const int32_t mid = (lo + hi) / 2;
      if (end_at(mid) <= at)
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }
};

struct Coder {
  const uint8_t *px = nullptr;
  int64_t n = 0;
  int32_t m = 0;
  bool choose = false;
  Flex flex;
  Table &real, &fresh;  // the table, and the look-ahead's fresh one
  BitOut out;
  Coder(Table &r, Table &f) : real(r), fresh(f) {}
  int64_t look_left = 0;  // pixels the look-ahead may still encode
  // The last choices at each width (index: the width the codes grew to, 12
  // for a full table): a choice made kSettled times in a row is taken
  // again without looking, but for every kLookAgain-th time.
  bool deviated = false;         // a choice other than the standard encoder's was made
  int32_t last_choice[13] = {};  // 0 none yet, 1 go on, 2 clear
  int32_t streak[13] = {};
  Resume *resume = nullptr;  // noted at the first deviation, when given
  Ahead *ahead = nullptr;    // the frozen table's parse, when given
  bool plain_looks = true;   // look-aheads in their plain form

  // A look-ahead (look()), by its fast forms where they apply.
  double look_ahead(Table &t, const State &s, int64_t from, int64_t to, uint64_t start_bits) const {
    if (!flex.alt && !plain_looks) return look_rigid(t, s, px, from, to, start_bits);
    return look(t, s, px, flex, from, to, start_bits);
  }

  // What look() gives going on from `at` (a pixel where the run put a code)
  // over [at, to) with the real table full and frozen, from the parse
  // carried ahead; false when that cannot be had (then look() is asked).
  bool frozen_look(const State &s, int64_t at, int64_t to, double *bits_a_pixel) {
    Ahead &a = *ahead;
    if (!a.ends)
      a.ends =
          static_cast<int64_t *>(sized_alloc(Ahead::kRoom * static_cast<int32_t>(sizeof(int64_t))));
    if (!a.ends) return false;  // looked at the plain way
    if (a.valid && at != a.start) {
      // Codes that end at or before `at` are not looked at again.
      const int32_t first = a.after(at - 1);
      a.valid = at <= a.parsed_to && first < a.count && a.end_at(first) == at;
      if (a.valid) {
        a.head = (a.head + first + 1) & (Ahead::kRoom - 1);
        a.count -= first + 1;
        a.start = at;
      }
    }
    if (!a.valid) {
      a.valid = true;
      a.start = a.parsed_to = at;
      a.prefix = -1;
      a.head = a.count = 0;
    }
    const bool with_runs = real.runs;
    int32_t before = a.prefix >= 0 ? real.last[a.prefix] : -1;  // the string's last pixel
    for (int64_t i = a.parsed_to; i < to; i++) {
      const int32_t b = px[i];
      if (a.prefix < 0) {
        a.prefix = before = b;
        continue;
      }
      const int32_t c = with_runs ? real.find_after<true>(a.prefix, b, before)
                                  : real.find_after<false>(a.prefix, b, before);
      before = b;
      if (c) {
        a.prefix = c;
        continue;
      }
      if (a.count == Ahead::kRoom) {
        a.valid = false;
        return false;
      }
      a.ends[(a.head + a.count++) & (Ahead::kRoom - 1)] = i;
      a.prefix = b;
    }
    if (to > a.parsed_to) a.parsed_to = to;
    // The codes that end inside (at, to), each s.width bits wide (a full
    // table's codes do not widen).
    const int32_t codes = a.after(to - 1);
    const int64_t covered = codes > 0 ? a.end_at(codes - 1) - at : 0;
    *bits_a_pixel =
        covered > 0
            ? static_cast<double>(static_cast<uint64_t>(codes) * static_cast<uint64_t>(s.width)) /
                  static_cast<double>(covered)
            : 1e9;
    return true;
  }

  // Notes the first deviation (the table kept for a widening; when that
  // cannot be had, none is noted and the count starts from the first pixel).
  void note(Resume::Kind kind, int64_t at, const State &s, int32_t begin) {
    if (!resume || deviated) return;
    if (kind == Resume::at_widening) {
      if (at < kKeepFrom) return;
      void *room = sized_alloc(static_cast<int32_t>(sizeof(Table)));
      if (!room) return;
      resume->table = new (room) Table;
      if (!resume->table->reserve()) return;
      resume->table->start(m, n, real.runs);
      resume->table->copy(real);
    }
    resume->kind = kind;
    resume->at = at;
    resume->bits = out.bits;
    resume->s = s;
    resume->begin = begin;
  }

  int32_t clear_code() const { return 1 << m; }

  // True when clearing now encodes the next pixels in fewer bits than going
  // on (the entry a widening adds put in first, none for a full table).
  bool clear_pays(const State &s, int64_t at, int64_t window, int32_t go_on_prefix,
                  int32_t go_on_pixel) {
    if (window > n - at) window = n - at;
    if (window <= 0 || look_left < 2 * window) return false;
    look_left -= 2 * window;
    const int32_t mark = real.next;
    State on = s;
    on.prefix = -1;
    double keep = 0;
    const bool full = go_on_prefix < 0 && real.next >= kMaxNext;
    if (!(full && !flex.alt && ahead && frozen_look(s, at, at + window, &keep))) {
      if (go_on_prefix >= 0) real.add(go_on_prefix, go_on_pixel);
      keep = look_ahead(real, on, at, at + window, 0);
      real.undo_to(mark);
    }
    State fresh_state;
    fresh_state.width = m + 1;
    const double cleared =
        look_ahead(fresh, fresh_state, at, at + window, static_cast<uint64_t>(s.width));
    fresh.undo_to(fresh.first);
    return cleared < keep;
  }

  // A choice at width w, remembered; `look` works it out when needed.
  template <typename Look>
  bool choose_at(int32_t w, const Look &look_ahead) {
    const bool settled = streak[w] >= kSettled && streak[w] % kLookAgain != 0;
    const bool clear = settled ? last_choice[w] == 2 : look_ahead();
    const int32_t choice = clear ? 2 : 1;
    streak[w] = choice == last_choice[w] ? streak[w] + 1 : 1;
    last_choice[w] = choice;
    return clear;
  }

  static int64_t clamp(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

  void encode() {
    State s;
    s.width = m + 1;
    out.put(clear_code(), s.width);
    run(0, s);
  }

  // The standard choices from a noted deviation on (choose is off).
  void encode_from(const Resume &r) {
    State s = r.s;
    out.bits = r.bits;
    if (r.kind == Resume::at_full) {
      out.put(clear_code(), s.width);
      real.undo_to(real.first);
      s.width = m + 1;
    } else {
      real.add(s.prefix, r.begin);
    }
    if (!flex.alt) {
      s.prefix = r.begin;
      run(r.at + 1, s);
      return;
    }
    Match mt{r.begin, r.at + 1};
    if (r.kind == Resume::at_full)
      flex.start(real, -1, false, px, r.at, n, &mt);
    else
      mt = flex.longest(real, r.begin, px, r.at, n);
    s.prefix = mt.code;
    run(mt.end, s);
  }

  // Pixels [from, n) from state s, then the last code and the end code.
  void run(int64_t from, State s) {
    int64_t last_clear = from, last_check = 0;
    uint64_t bits_at_clear = out.bits, bits_at_check = 0;
    double generation = 0;  // bits a pixel of the generation that filled the table
    const bool rigid = !flex.alt && !plain_looks;  // the string's own loop below
    const bool with_runs = real.runs;
    for (int64_t i = from; i < n; i++) {
      int32_t b = px[i];
      Match mt{b, i + 1};  // with flexible pixels: the next string, found whole
      if (s.prefix < 0) {
        if (flex.alt) {
          flex.start(real, -1, false, px, i, n, &mt);
          s.prefix = mt.code;
          i = mt.end - 1;
          continue;
        }
        s.prefix = b;
        continue;
      }
      if (rigid) {
        // Without flexible pixels the string goes on as far as the table
        // has it, in a loop of its own.
        for (int32_t c, before = real.last[s.prefix];
             (c = with_runs ? real.find_after<true>(s.prefix, b, before)
                            : real.find_after<false>(s.prefix, b, before)) != 0;) {
          s.prefix = c;
          if (++i == n) break;
          before = b;
          b = px[i];
        }
        if (i == n) break;
      } else if (const int32_t c = flex.extend(real, s.prefix, px, i)) {
        s.prefix = c;
        continue;
      }
      const int32_t before = s.width;
      out.put(s.prefix, s.width);
      grow(real, s);
      // The next string's first value (the entry that ends this one put in
      // first, unless a clear comes).
      const bool adds = !s.frozen && real.next < kMaxNext;
      const int32_t begin = flex.alt ? flex.start(real, s.prefix, adds, px, i, n, &mt) : b;
      bool clear = false;
      const int64_t since = i - last_clear;
      if (!s.frozen) {
        if (real.next >= kMaxNext) {
          generation = static_cast<double>(out.bits - bits_at_clear) /
                       static_cast<double>(since > 0 ? since : 1);
          clear = !choose || choose_at(12, [&] {
            const int64_t window = clamp(since, kMinWindow, kMaxWindow);
            // Past the look-ahead's budget: the standard clear.
            if (look_left < 2 * window) return true;
            return clear_pays(s, i, window, -1, 0);
          });
          if (!clear) {
            note(Resume::at_full, i, s, begin);
            deviated = true;
            s.frozen = true;
            last_check = i;
            bits_at_check = out.bits;
          }
        } else if (choose && s.width != before) {
          clear = choose_at(s.width, [&] {
            return clear_pays(s, i, clamp(8 * since, 8 * kMinWindow, kMaxWindow), s.prefix, begin);
          });
          if (clear) note(Resume::at_widening, i, s, begin);
          deviated = deviated || clear;
        }
        if (!clear && !s.frozen) real.add(s.prefix, begin);
      } else if (i - last_check >= kRecheck) {
        // A frozen table that now does worse than a whole generation did
        // has gone stale; short of that, a fresh one may already do better
        // over the next kFrozenWindow pixels.
        const double recent =
            static_cast<double>(out.bits - bits_at_check) / static_cast<double>(i - last_check);
        clear = recent > generation || (choose && clear_pays(s, i, kFrozenWindow, -1, 0));
        last_check = i;
        bits_at_check = out.bits;
      }
      if (clear) {
        out.put(clear_code(), s.width);
        real.undo_to(real.first);
        if (ahead) ahead->valid = false;
        s.width = m + 1;
        s.frozen = false;
        last_clear = i;
        bits_at_clear = out.bits;
        if (flex.alt) flex.start(real, -1, false, px, i, n, &mt);
      }
      if (flex.alt) {
        s.prefix = mt.code;
        i = mt.end - 1;
        continue;
      }
      s.prefix = begin;
    }
    if (s.prefix >= 0) {
      out.put(s.prefix, s.width);
      grow(real, s);
    }
    out.put(clear_code() + 1, s.width);
    out.flush();
  }
};

}  // namespace

int32_t lzw_opt_min_code_size(const uint8_t *pixels, int64_t n) {
  uint8_t top = 0;
  for (int64_t i = 0; i < n; i++) top |= pixels[i];
  int32_t bits = 2;
  while (bits < 8 && (top >> bits) != 0) bits++;
  return bits;
}

// The bits of the standard clear points' codes (a run with choose off),
// counted without flexible pixels: each string goes on with the pixel's own
// value, a full table is cleared. t is empty before and after.
template <bool kRuns>
uint64_t count_rigid_with(Table &t, const uint8_t *px, int64_t n, int32_t m) {
  State s;
  s.width = m + 1;
  uint64_t bits = static_cast<uint64_t>(s.width);  // the first clear
  int64_t i = 0;
  if (n > 0) s.prefix = px[i++];
  int32_t before = s.prefix;  // the string's last pixel
  for (; i < n; i++) {
    const int32_t b = px[i];
    const int32_t c = t.find_after<kRuns>(s.prefix, b, before);
    before = b;
    if (c) {
      s.prefix = c;
      continue;
    }
    bits += static_cast<uint64_t>(s.width);
    grow(t, s);
    if (t.next >= kMaxNext) {
      bits += static_cast<uint64_t>(s.width);  // the clear, in the width the code left
      t.undo_to(t.first);
      s.width = m + 1;
    } else {
      t.add(s.prefix, b);
    }
    s.prefix = b;
  }
  if (s.prefix >= 0) {
    bits += static_cast<uint64_t>(s.width);
    grow(t, s);
  }
  t.undo_to(t.first);
  return bits + static_cast<uint64_t>(s.width);  // the end code
}
uint64_t count_rigid(Table &t, const uint8_t *px, int64_t n, int32_t m) {
  return t.runs ? count_rigid_with<true>(t, px, n, m) : count_rigid_with<false>(t, px, n, m);
}

// The tables and the output buffers, kept from one picture to the next.
struct LzwOptTables {
  Table real, fresh;               // the table, and the look-ahead's fresh one
  uint8_t *work = nullptr;         // the sub-blocks as they are written
  int64_t work_length = 0;         // its length
  LzwEncoder *standard = nullptr;  // the standard encoder, for the plain clear points
  Flex::Step *stack = nullptr;     // the flexible strings' search, when there are any
  Ahead ahead;                     // a frozen table's parse
  bool plain_looks = kPlainForms;  // every look-ahead the plain way
  uint8_t *plain = nullptr;        // its image data
  int64_t plain_room = 0;          // bytes there
  int64_t plain_length = 0;        // bytes written there
  ~LzwOptTables() {
    sized_free(work);
    sized_free(standard);
    sized_free(stack);
    sized_free(ahead.ends);
    sized_free(plain);
  }
};

namespace {

// A block the standard encoder's bytes go into (room enough: `bound`).
struct Collect {
  uint8_t *to;
  int64_t at;
};
void collect(void *context, const uint8_t *bytes, size_t n) {
  auto *c = static_cast<Collect *>(context);
  std::memcpy(c->to + c->at, bytes, n);
  c->at += static_cast<int64_t>(n);
}

// The image data with the standard clear points, by the standard encoder
// (the same codes as a run with choose off, and faster): into
// tables->plain, its length tables->plain_length. False when memory runs
// out.
bool standard_data(LzwOptTables *tables, const uint8_t *pixels, int64_t n, int32_t m,
                   int64_t bound) {
  if (!tables->standard)
    tables->standard = static_cast<LzwEncoder *>(sized_alloc(sizeof(LzwEncoder)));
  else
    std::memset(tables->standard, 0, sizeof(LzwEncoder));
  if (!tables->standard) return false;
  if (tables->plain_room < bound) {
    sized_free(tables->plain);
    tables->plain = static_cast<uint8_t *>(sized_alloc(static_cast<int32_t>(bound)));
    tables->plain_room = tables->plain ? bound : 0;
    if (!tables->plain) return false;
  }
  Collect c{tables->plain, 0};
  LzwEncoder *e = tables->standard;
  lzw_encode_set_output(e, collect, &c);
  lzw_encode_start(nullptr, e, m);
  constexpr int64_t kPiece = int64_t{1} << 30;
  for (int64_t at = 0; at < n; at += kPiece)
    lzw_encode_row(nullptr, e, pixels + at,
                   static_cast<int32_t>(n - at < kPiece ? n - at : kPiece));
  lzw_encode_finish(nullptr, e);
  tables->plain_length = c.at;
  return true;
}

}  // namespace

LzwOptTables *lzw_opt_tables_new(void) {
  void *room = sized_alloc(static_cast<int32_t>(sizeof(LzwOptTables)));
  return room ? new (room) LzwOptTables : nullptr;
}

void lzw_opt_tables_free(LzwOptTables *tables) {
  if (!tables) return;
  tables->~LzwOptTables();
  sized_free(tables);
}

void lzw_opt_tables_plain(LzwOptTables *tables, int32_t plain) {
  if (tables) tables->plain_looks = kPlainForms || plain != 0;
}

int lzw_opt_encode(const uint8_t *pixels, int64_t n, int32_t min_code_size, int32_t choose,
                   uint8_t **data, size_t *size) {
  return lzw_opt_encode_flexible(pixels, nullptr, 0, n, min_code_size, choose, data, size);
}

int lzw_opt_encode_flexible(const uint8_t *pixels, const uint8_t *alt, int32_t alt_value, int64_t n,
                            int32_t min_code_size, int32_t choose, uint8_t **data, size_t *size) {
  LzwOptTables *tables = lzw_opt_tables_new();
  if (!tables) return 0;
  const int ok =
      lzw_opt_encode_with(tables, pixels, alt, alt_value, n, min_code_size, choose, data, size);
  lzw_opt_tables_free(tables);
  return ok;
}

int lzw_opt_encode_with(LzwOptTables *tables, const uint8_t *pixels, const uint8_t *alt,
                        int32_t alt_value, int64_t n, int32_t min_code_size, int32_t choose,
                        uint8_t **data, size_t *size) {
  if (!tables || !size || n < 0 || (n > 0 && !pixels) || min_code_size < 2 || min_code_size > 8)
    return 0;
  if (alt && (alt_value < 0 || alt_value >> min_code_size)) return 0;
  // Codes at most one a pixel and a clear every 254 codes, plus the first
  // clear, the last code and the end code: at most 12 bits each.
  const int64_t codes = n + n / 254 + 4;
  const int64_t code_bytes = (codes * 12 + 7) / 8;
  const int64_t bound = 1 + code_bytes + code_bytes / 255 + 2 + 1;
  if (data && bound > SIZED_MAX_LENGTH) return 0;
  for (int64_t i = 0; i < n; i++)
    if (pixels[i] >> min_code_size) return 0;

  Table *real = &tables->real, *fresh = &tables->fresh;
  if (!real->reserve() || (choose && !fresh->reserve())) return 0;
  if (data && tables->work_length < bound) {
    sized_free(tables->work);
    tables->work = static_cast<uint8_t *>(sized_alloc(static_cast<int32_t>(bound)));
    tables->work_length = tables->work ? bound : 0;
    if (!tables->work) return 0;
  }
  if (alt && !tables->stack) {
    tables->stack = static_cast<Flex::Step *>(
        sized_alloc(static_cast<int32_t>(Flex::kStack * sizeof(Flex::Step))));
    if (!tables->stack) return 0;
  }
  Flex::Step *stack = alt ? tables->stack : nullptr;
  uint8_t *work = data ? tables->work : nullptr;
  // Runs (not in the plain form): at least three pixels of four the same as
  // the one before.
  int64_t same = 0;
  for (int64_t i = 1; i < n;) {  // in pieces whose sums fit 32 bits (vector compares)
    const int64_t end = n - i > 65536 ? i + 65536 : n;
    uint32_t piece = 0;
    for (; i < end; i++) piece += pixels[i] == pixels[i - 1] ? 1u : 0u;
    same += piece;
  }
  const bool runs = !tables->plain_looks && 4 * same >= 3 * n;
  real->start(min_code_size, n, runs);
  fresh->start(min_code_size, n, runs);
  // Only counted, by the standard clear points: a loop of its own.
  if (!data && !choose && !alt && !tables->plain_looks) {
    const uint64_t bits = count_rigid(*real, pixels, n, min_code_size);
    const int64_t bytes = static_cast<int64_t>((bits + 7) / 8);
    *size = static_cast<size_t>(1 + bytes + (bytes + 254) / 255 + 1);
    return 1;
  }
  Resume resume;
  Coder coder(*real, *fresh);
  coder.resume = choose ? &resume : nullptr;
  tables->ahead.valid = false;
  coder.ahead = choose && !alt && !tables->plain_looks ? &tables->ahead : nullptr;
  coder.plain_looks = tables->plain_looks;
  Coder *c = &coder;
  c->px = pixels;
  c->n = n;
  c->m = min_code_size;
  c->choose = choose != 0;
  c->flex.alt = alt;
  c->flex.value = alt_value;
  c->look_left = 4 * n + kSpareLook;
  c->out.out = work;
  c->flex.stack = stack;
  c->encode();
  real->undo_to(real->first);
  // Never more than the standard clear points give: where a choice differed
  // from theirs they are counted too, and taken when the chosen ones did
  // worse. Without flexible pixels, on a larger picture, the standard
  // encoder gives their bytes, whose length tells which is smaller unless it
  // is the same; then, and with flexible pixels, one plain pass counts the
  // bits, from where the first choice differed (the codes before it are the
  // same).
  const auto total_of = [](int64_t bytes) { return 1 + bytes + (bytes + 254) / 255 + 1; };
  const int64_t chosen_total = total_of((static_cast<int64_t>(c->out.bits) + 7) / 8);
  bool counted = false;  // the standard encoder's length decided it
  if (choose && c->deviated && !alt && n >= kStandardFrom && bound <= SIZED_MAX_LENGTH) {
    if (!standard_data(tables, pixels, n, min_code_size, bound)) return 0;
    counted = tables->plain_length != chosen_total;
    if (tables->plain_length < chosen_total) {
      if (data) {
        uint8_t *block =
            static_cast<uint8_t *>(sized_alloc(static_cast<int32_t>(tables->plain_length)));
        if (!block) return 0;
        std::memcpy(block, tables->plain, static_cast<size_t>(tables->plain_length));
        *data = block;
      }
      *size = static_cast<size_t>(tables->plain_length);
      return 1;
    }
  }
  if (choose && c->deviated && !counted) {
    Coder plain(resume.kind == Resume::at_widening ? *resume.table : *real, *fresh);
    plain.px = pixels;
    plain.n = n;
    plain.m = min_code_size;
    plain.flex = c->flex;
    if (resume.kind == Resume::none)
      plain.encode();
    else
      plain.encode_from(resume);
    real->undo_to(real->first);
    if (plain.out.bits < c->out.bits) {
      c->out = BitOut{};
      c->out.out = work;
      c->choose = false;
      c->encode();
      real->undo_to(real->first);
    }
  }
  // Layout: the minimum code size, the sub-blocks, the terminator.
  const int64_t bytes = data ? c->out.bytes : static_cast<int64_t>((c->out.bits + 7) / 8);
  const int64_t total = 1 + bytes + (bytes + 254) / 255 + 1;
  if (data) {
    uint8_t *block = static_cast<uint8_t *>(sized_alloc(static_cast<int32_t>(total)));
    if (!block) return 0;
    block[0] = static_cast<uint8_t>(min_code_size);
    std::memcpy(block + 1, work + 1, static_cast<size_t>(total - 2));
    block[total - 1] = 0;
    *data = block;
  }
  *size = static_cast<size_t>(total);
  return 1;
}
