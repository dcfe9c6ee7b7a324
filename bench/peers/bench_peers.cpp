// Our GIF decoder and encoder side by side with two peers, in one process,
// on one core, in interleaved rounds:
//
//   decode   ours: pixmap_read_gif_memory      Pillow: Image.open(BytesIO)
//                                                      + load()
//            of our writer's file, and (decode Pillow's file) of the file
//            Pillow writes by default (save(BytesIO, format='GIF'):
//            interlaced, Pillow's own codes)
//   encode   ours: pixmap_write_gif_memory     Pillow: save(BytesIO,
//                  (a new block, grown as              format='GIF',
//                  needed)                             optimize=False)
//                                              cgif:   cgif_newgif +
//                                                      cgif_addframe +
//                                                      cgif_close into a
//                                                      memory callback
//
// The peers are used as black boxes through their public interfaces: Pillow
// through the embedded interpreter (it times its own calls with
// time.perf_counter_ns, the same monotonic clock as ours), cgif through its
// header. Every coder decodes the same file (the one our writer makes) and
// encodes the same pixels and palette. Before the rounds, every result is
// checked: ours and Pillow's decodes give the picture's pixels, and all
// three encoders' files decode (with our reader) to them.
//
// A round runs, for each picture and each direction, every coder once,
// back to back, in an order that rotates from round to round; one round
// before them warms up and is not counted. The report gives per coder the
// median time and the range, and the paired ratios per round as speeds:
// ours / peer = peer's time / our time (above 1: ours is faster); against
// the fastest peer of the same round for encoding.
//
//   bench_peers [--rounds N] [--cpu N] [--kind photo|sprite|noise]
#define PY_SSIZE_T_CLEAN  // sizes of "#" formats are Py_ssize_t
#include <Python.h>
#include <cgif.h>
#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bench/peers/gif_codes.h"
#include "bench/peers/pictures3.h"
#include "gif/gif_pixmap.h"
#include "image/sized.h"

namespace {

// The Python side: the Pillow calls, each timing only itself.
const char kPython[] = R"(
import gc, io, time
from PIL import Image

def pil_picture(w, h, pixels, rgb):
    im = Image.frombytes('P', (w, h), pixels)
    im.putpalette(rgb)
    return im

def pil_decode(data):
    f = io.BytesIO(data)
    t0 = time.perf_counter_ns()
    im = Image.open(f)
    im.load()
    t1 = time.perf_counter_ns()
    return t1 - t0

def pil_decoded(data):
    im = Image.open(io.BytesIO(data))
    im.load()
    return im.mode + ':' + str(im.size[0]) + 'x' + str(im.size[1]), im.tobytes()

def pil_encode(im):
    f = io.BytesIO()
    t0 = time.perf_counter_ns()
    im.save(f, format='GIF', optimize=False)
    t1 = time.perf_counter_ns()
    return t1 - t0

def pil_encoded(im):
    f = io.BytesIO()
    im.save(f, format='GIF', optimize=False)
    return f.getvalue()

def pil_default_file(im):
    f = io.BytesIO()
    im.save(f, format='GIF')
    return f.getvalue()
)";

enum Coder { kOurs, kPillow, kCgif, kCoders };
const char *const kCoderName[kCoders] = {"ours", "Pillow", "cgif"};
enum Op { kDecode, kDecodePillowFile, kEncode, kOps };
const char *const kOpName[kOps] = {"decode", "decode Pillow's file", "encode"};

struct Picture {
  const bench_peers::Shape *shape = nullptr;
  Pixmap *pixmap = nullptr;
  std::vector<uint8_t> pixels;       // width * height indices
  std::vector<uint8_t> rgb;          // the palette as r, g, b bytes
  std::vector<uint8_t> file;         // what our writer makes of it
  long codes = 0;                    // LZW codes in that file
  std::vector<uint8_t> pil_default;  // what Pillow writes of it by default
  long pil_default_codes = 0;
  PyObject *pil_image = nullptr;
  PyObject *pil_file = nullptr;          // file as Python bytes
  PyObject *pil_default_file = nullptr;  // pil_default as Python bytes
  // Milliseconds per round, [op][coder].
  std::vector<double> ms[kOps][kCoders];
};

PyObject *g_pil_picture, *g_pil_decode, *g_pil_decoded, *g_pil_encode, *g_pil_encoded,
    *g_pil_default_file;

[[noreturn]] void die(const char *what) {
  if (PyErr_Occurred()) PyErr_Print();
  std::fprintf(stderr, "bench_peers: %s\n", what);
  std::exit(1);
}

double now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// cgif's output callback: appends to a byte vector (its capacity is kept
// from call to call, so the rounds only copy).
int sink_write(void *context, const uint8_t *data, const size_t size) {
  auto *out = static_cast<std::vector<uint8_t> *>(context);
  out->insert(out->end(), data, data + size);
  return 0;
}

std::vector<uint8_t> g_cgif_out;
std::vector<uint8_t> g_cgif_pixels, g_cgif_rgb;  // cgif takes non-const pointers

// One cgif encode of the picture into g_cgif_out; its time in ms.
double cgif_encode(const Picture &p) {
  g_cgif_pixels = p.pixels;
  g_cgif_rgb = p.rgb;
  g_cgif_out.clear();
  CGIF_Config config;
  std::memset(&config, 0, sizeof config);
  config.pGlobalPalette = g_cgif_rgb.data();
  config.numGlobalPaletteEntries = static_cast<uint16_t>(p.rgb.size() / 3);
  config.width = static_cast<uint16_t>(p.shape->width);
  config.height = static_cast<uint16_t>(p.shape->height);
  config.pWriteFn = sink_write;
  config.pContext = &g_cgif_out;
  CGIF_FrameConfig frame;
  std::memset(&frame, 0, sizeof frame);
  frame.pImageData = g_cgif_pixels.data();
  const double t0 = now_ms();
  CGIF *gif = cgif_newgif(&config);
  const int added = gif ? cgif_addframe(gif, &frame) : -1;
  const int closed = gif ? cgif_close(gif) : -1;
  const double t1 = now_ms();
  if (!gif || added != CGIF_OK || closed != CGIF_OK) die("cgif failed");
  return t1 - t0;
}

double pillow_call(PyObject *fn, PyObject *arg) {
  PyObject *r = PyObject_CallOneArg(fn, arg);
  if (!r) die("a Pillow call failed");
  const double ms = static_cast<double>(PyLong_AsLongLong(r)) / 1e6;
  Py_DECREF(r);
  return ms;
}

double time_one(Picture &p, Op op, Coder c) {
  if (op != kEncode) {
    const bool ours_file = op == kDecode;
    if (c == kPillow) return pillow_call(g_pil_decode, ours_file ? p.pil_file : p.pil_default_file);
    const std::vector<uint8_t> &file = ours_file ? p.file : p.pil_default;
    const double t0 = now_ms();
    Pixmap *back = pixmap_read_gif_memory(file.data(), file.size());
    const double t1 = now_ms();
    if (!back) die("our decoder failed");
    pixmap_destroy(back);
    return t1 - t0;
  }
  if (c == kPillow) return pillow_call(g_pil_encode, p.pil_image);
  if (c == kCgif) return cgif_encode(p);
  const double t0 = now_ms();
  uint8_t *data = nullptr;
  size_t size = 0;
  const int ok = pixmap_write_gif_memory(p.pixmap, &data, &size);
  const double t1 = now_ms();
  if (!ok) die("our encoder failed");
  sized_free(data);
  return t1 - t0;
}

int coders_of(Op op) { return op == kEncode ? 3 : 2; }

// Whether our reader gives the picture's pixels back from the file.
bool reads_back(const Picture &p, const std::vector<uint8_t> &file) {
  Pixmap *back = pixmap_read_gif_memory(file.data(), file.size());
  const size_t n = p.pixels.size();
  const bool same = back && back->pixels && back->width == p.shape->width &&
                    back->height == p.shape->height &&
                    std::memcmp(back->pixels, p.pixels.data(), n) == 0;
  pixmap_destroy(back);
  return same;
}

// Whether Pillow reads the file (as Python bytes) as the picture.
bool pillow_reads_back(const Picture &p, PyObject *file) {
  PyObject *r = PyObject_CallOneArg(g_pil_decoded, file);
  if (!r) die("Pillow cannot read a file");
  const char *mode = PyUnicode_AsUTF8(PyTuple_GetItem(r, 0));
  PyObject *px = PyTuple_GetItem(r, 1);
  const std::string want =
      "P:" + std::to_string(p.shape->width) + "x" + std::to_string(p.shape->height);
  const bool same = mode && want == mode &&
                    static_cast<size_t>(PyBytes_Size(px)) == p.pixels.size() &&
                    std::memcmp(PyBytes_AsString(px), p.pixels.data(), p.pixels.size()) == 0;
  Py_DECREF(r);
  return same;
}

void check(Picture &p) {
  if (!reads_back(p, p.file)) die("our decoder does not give the picture back");
  if (!pillow_reads_back(p, p.pil_file)) die("Pillow does not read our file as the picture");
  if (!reads_back(p, p.pil_default)) die("our decoder does not read Pillow's file as the picture");
  if (!pillow_reads_back(p, p.pil_default_file))
    die("Pillow does not read its own file as the picture");
  PyObject *r = PyObject_CallOneArg(g_pil_encoded, p.pil_image);
  if (!r) die("Pillow cannot write the picture");
  const auto *b = reinterpret_cast<const uint8_t *>(PyBytes_AsString(r));
  if (!reads_back(p, std::vector<uint8_t>(b, b + PyBytes_Size(r))))
    die("Pillow's file is not the picture");
  Py_DECREF(r);
  cgif_encode(p);
  if (!reads_back(p, g_cgif_out)) die("cgif's file is not the picture");
}

void make(Picture &p, const bench_peers::Shape &shape) {
  p.shape = &shape;
  p.pixmap = bench_pictures::pixmap(shape.kind, shape.width, shape.height);
  if (!p.pixmap) die("out of memory");
  p.pixels = bench_pictures::pixels(shape.kind, shape.width, shape.height);
  for (uint32_t c : bench_pictures::palette(shape.kind)) {
    p.rgb.push_back(static_cast<uint8_t>(c >> 16));
    p.rgb.push_back(static_cast<uint8_t>(c >> 8));
    p.rgb.push_back(static_cast<uint8_t>(c));
  }
  uint8_t *data = nullptr;
  size_t size = 0;
  if (pixmap_write_gif_memory(p.pixmap, &data, &size)) p.file.assign(data, data + size);
  sized_free(data);
  p.codes = bench_gif::count_codes(p.file);
  if (p.codes <= 0) die("our writer failed, or its file's codes cannot be counted");
  p.pil_file = PyBytes_FromStringAndSize(reinterpret_cast<const char *>(p.file.data()),
                                         static_cast<Py_ssize_t>(p.file.size()));
  PyObject *args = Py_BuildValue("(iiy#y#)", shape.width, shape.height, p.pixels.data(),
                                 static_cast<Py_ssize_t>(p.pixels.size()), p.rgb.data(),
                                 static_cast<Py_ssize_t>(p.rgb.size()));
  p.pil_image = args ? PyObject_CallObject(g_pil_picture, args) : nullptr;
  Py_XDECREF(args);
  if (!p.pil_file || !p.pil_image) die("cannot hand the picture to Pillow");
  p.pil_default_file = PyObject_CallOneArg(g_pil_default_file, p.pil_image);
  if (!p.pil_default_file) die("Pillow cannot write the picture");
  const auto *b = reinterpret_cast<const uint8_t *>(PyBytes_AsString(p.pil_default_file));
  p.pil_default.assign(b, b + PyBytes_Size(p.pil_default_file));
  p.pil_default_codes = bench_gif::count_codes(p.pil_default);
  if (p.pil_default_codes <= 0) die("the codes of Pillow's file cannot be counted");
}

struct Stats {
  double median, low, high;
};

Stats stats_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

// Speed ratios per round: ours against one peer, or against the fastest
// peer of the round (peer = -1).
std::vector<double> ratios(const Picture &p, Op op, int peer) {
  std::vector<double> r;
  const std::vector<double> &ours = p.ms[op][kOurs];
  for (size_t i = 0; i < ours.size(); i++) {
    double best = 0;
    if (peer >= 0) {
      best = p.ms[op][peer][i];
    } else {
      best = p.ms[op][kPillow][i];
      for (int c = kPillow + 1; c < coders_of(op); c++) best = std::min(best, p.ms[op][c][i]);
    }
    r.push_back(best / ours[i]);
  }
  return r;
}

std::string range_text(const Stats &s, const char *format) {
  char buf[128];
  std::string f = std::string(format) + " [" + format + "-" + format + "]";
  std::snprintf(buf, sizeof buf, f.c_str(), s.median, s.low, s.high);
  return buf;
}

// Pins the process to one CPU: the one asked for, or the one it runs on.
int pin(int cpu) {
  if (cpu < 0) cpu = sched_getcpu();
  if (cpu < 0) cpu = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  if (sched_setaffinity(0, sizeof set, &set) != 0) die("cannot pin to the CPU");
  return cpu;
}

}  // namespace

int main(int argc, char **argv) {
  int rounds = 21, cpu = -1;
  const char *only = nullptr;
  for (int i = 1; i < argc; i++) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--rounds") == 0 && has_value) {
      rounds = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--cpu") == 0 && has_value) {
      cpu = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--kind") == 0 && has_value &&
               bench_peers::shape_named(argv[i + 1])) {
      only = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: bench_peers [--rounds N] [--cpu N] [--kind photo|sprite|noise]\n");
      return 2;
    }
  }
  if (rounds < 1) rounds = 1;
  cpu = pin(cpu);

  Py_InitializeEx(0);
  PyObject *globals = PyModule_GetDict(PyImport_AddModule("__main__"));
  PyObject *done = PyRun_String(kPython, Py_file_input, globals, globals);
  if (!done) die("cannot load Pillow (Debian package python3-pil)");
  Py_DECREF(done);
  g_pil_picture = PyDict_GetItemString(globals, "pil_picture");
  g_pil_decode = PyDict_GetItemString(globals, "pil_decode");
  g_pil_decoded = PyDict_GetItemString(globals, "pil_decoded");
  g_pil_encode = PyDict_GetItemString(globals, "pil_encode");
  g_pil_encoded = PyDict_GetItemString(globals, "pil_encoded");
  g_pil_default_file = PyDict_GetItemString(globals, "pil_default_file");
  PyObject *gc_collect =
      PyDict_GetItemString(PyModule_GetDict(PyDict_GetItemString(globals, "gc")), "collect");
  PyObject *pil_version = PyRun_String("Image.__version__", Py_eval_input, globals, globals);

  std::vector<Picture> pictures;
  for (const bench_peers::Shape &s : bench_peers::kShapes)
    if (!only || std::strcmp(only, s.name) == 0) pictures.emplace_back();
  {
    size_t i = 0;
    for (const bench_peers::Shape &s : bench_peers::kShapes)
      if (!only || std::strcmp(only, s.name) == 0) make(pictures[i++], s);
  }
  for (Picture &p : pictures) check(p);

  // Round 0 warms up (page faults, caches, Python's first calls).
  for (int round = 0; round <= rounds; round++) {
    for (Picture &p : pictures)
      for (int op = 0; op < kOps; op++) {
        const int n = coders_of(static_cast<Op>(op));
        for (int k = 0; k < n; k++) {
          const int c = (k + round) % n;
          const double ms = time_one(p, static_cast<Op>(op), static_cast<Coder>(c));
          if (round > 0) p.ms[op][c].push_back(ms);
        }
      }
    Py_XDECREF(PyObject_CallNoArgs(gc_collect));
  }

  std::printf(
      "bench_peers: %d rounds (and one warm-up), pinned to CPU %d; Pillow %s, cgif (libcgif)\n",
      rounds, cpu, pil_version ? PyUnicode_AsUTF8(pil_version) : "?");
  std::printf(
      "times in ms: median [min-max]; ratios are speeds paired per round: ours / peer = peer's "
      "time / ours (above 1: ours faster)\n");
  std::printf(
      "every coder writes to memory: ours a new block, Pillow a BytesIO, cgif a callback\n");
  for (Picture &p : pictures) {
    const long pixels = static_cast<long>(p.shape->width) * p.shape->height;
    std::printf(
        "\n%s %dx%d, %zu colours: %ld pixels, %ld LZW codes (%.2f pixels a code), our file %zu "
        "bytes\n",
        p.shape->name, p.shape->width, p.shape->height, p.rgb.size() / 3, pixels, p.codes,
        static_cast<double>(pixels) / static_cast<double>(p.codes), p.file.size());
    std::printf("  Pillow's file: %zu bytes, %ld LZW codes, %s\n", p.pil_default.size(),
                p.pil_default_codes,
                bench_gif::interlaced(p.pil_default) ? "interlaced" : "not interlaced");
    for (int op = 0; op < kOps; op++) {
      const int n = coders_of(static_cast<Op>(op));
      for (int c = 0; c < n; c++)
        std::printf("  %s %-7s %s ms\n", kOpName[op], kCoderName[c],
                    range_text(stats_of(p.ms[op][c]), "%.2f").c_str());
      for (int c = 1; c < n; c++)
        std::printf("  %s ours / %-13s %s\n", kOpName[op], kCoderName[c],
                    range_text(stats_of(ratios(p, static_cast<Op>(op), c)), "%.2f").c_str());
      if (n > 2)
        std::printf("  %s ours / fastest peer  %s\n", kOpName[op],
                    range_text(stats_of(ratios(p, static_cast<Op>(op), -1)), "%.2f").c_str());
    }
  }

  // The same ratios as a Markdown table (median, and the range in brackets).
  std::printf("\n|speed ratio, median [range] |");
  for (const Picture &p : pictures) std::printf(" %s |", p.shape->name);
  std::printf("\n|---|");
  for (size_t i = 0; i < pictures.size(); i++) std::printf("---|");
  std::printf("\n");
  struct Row {
    const char *label;
    Op op;
    int peer;
  };
  const Row rows[] = {
      {"decode, ours / Pillow", kDecode, kPillow},
      {"decode Pillow's file (interlaced), ours / Pillow", kDecodePillowFile, kPillow},
      {"encode, ours / fastest peer", kEncode, -1},
      {"encode, ours / Pillow", kEncode, kPillow},
      {"encode, ours / cgif", kEncode, kCgif}};
  for (const Row &row : rows) {
    std::printf("| %s |", row.label);
    for (const Picture &p : pictures)
      std::printf(" %s |", range_text(stats_of(ratios(p, row.op, row.peer)), "%.2f").c_str());
    std::printf("\n");
  }
  return 0;
}
