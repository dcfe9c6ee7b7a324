// The netpbm readers: PPM and PAM pictures of every accepted kind read to
// their colour words, and malformed or hostile headers refused with their
// reason and nothing allocated.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "image/internal/heap.h"
#include "image/pixmap.h"
#include "image/pixmap_read.h"
#include "tests/image/image_helpers.h"

namespace {

using Words = std::vector<uint32_t>;

// Joins header text and raw samples. They are kept apart because a string built from a literal
// ends at its first zero byte, while samples may hold any value.
std::vector<uint8_t> bytes(const std::string &header, const std::vector<uint8_t> &samples = {}) {
  std::vector<uint8_t> b(header.begin(), header.end());
  b.insert(b.end(), samples.begin(), samples.end());
  return b;
}

// Collects the colour words row by row, in the order the cases list them. Meant for 32-bit
// pictures.
Words words_of(const Pixmap *p) {
  Words w;
  for (int i = 0; i < p->width * p->height; ++i)
    w.push_back(image_test::word_at(p, static_cast<size_t>(i)));
  return w;
}

// The expected words hold 255 minus alpha on top: alpha 200 gives 0x37. Samples are scaled to 255,
// so 8 out of 15 becomes 8 * 255 / 15 = 136, or 0x88. Above maxval 255 a sample takes two bytes,
// high byte first: 0x8000 becomes 0x80 and 0x0001 becomes 0. Exactly one white-space byte ends a
// PPM header, so in the second case the tab is consumed and the newline after it is the red
// sample, 0x0A.
TEST(ReadNetpbm, Pictures) {
  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    int width, height;
    Words words;
  } cases[] = {
      {"PPM", bytes("P6 2 1 255\n", {1, 2, 3, 250, 251, 252}), 2, 1, {0x00010203, 0x00FAFBFC}},
      {"PPM: comments, and a first sample that reads as white space",
       bytes("P6\n# made by hand\n1 1\n#x\n255\t", {'\n', ' ', 0}),
       1,
       1,
       {0x000A2000}},
      {"PPM, maxval 15 scaled", bytes("P6 1 1 15\n", {15, 0, 8}), 1, 1, {0x00FF0088}},
      {"PPM, two bytes a sample",
       bytes("P6 1 1 65535\n", {0xFF, 0xFF, 0x80, 0x00, 0x00, 0x01}),
       1,
       1,
       {0x00FF8000}},
      {"PAM RGB_ALPHA, as frames writes it",
       bytes("P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
             {10, 20, 30, 255, 0, 0, 0, 0}),
       2,
       1,
       {0x000A141E, 0xFF000000}},
      {"PAM RGB, comments and blank lines, no TUPLTYPE",
       bytes("P7\n# c\n\nWIDTH 1\n  HEIGHT 2 \nDEPTH 3\nMAXVAL 255\nENDHDR\n", {1, 2, 3, 4, 5, 6}),
       1,
       2,
       {0x00010203, 0x00040506}},
      {"PAM GRAYSCALE_ALPHA",
       bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n",
             {7, 200}),
       1,
       1,
       {0x37070707}},
      {"PAM GRAYSCALE, bytes after the picture ignored",
       bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nENDHDR\n", {9, 1, 2, 3}),
       1,
       1,
       {0x00090909}},
  };
  for (const Case &c : cases) {
    int error = -1;
    Pixmap *p = pixmap_read_netpbm(c.file.data(), c.file.size(), &error);
    ASSERT_NE(p, nullptr) << c.name << ": " << pixmap_read_error_text(error);
    EXPECT_EQ(error, PIXMAP_READ_OK) << c.name;
    EXPECT_EQ(p->depth, 32) << c.name;
    EXPECT_EQ(p->width, c.width) << c.name;
    EXPECT_EQ(p->height, c.height) << c.name;
    // Pixels of a 32-bit picture hold their colours directly, so no palette is expected.
    EXPECT_EQ(p->cmap_size, 0) << c.name;
    EXPECT_EQ(words_of(p), c.words) << c.name;
    pixmap_destroy(p);
  }
}

TEST(ReadNetpbm, RefusalsSayWhy) {
  // The start of a PAM header for two RGB pixels, left without ENDHDR so that each case can add
  // lines before closing it. A whole picture would need 2 * 1 * 3 = 6 sample bytes. Cutting off
  // the first three characters drops the signature, which is how one case gets WIDTH twice.
  const std::string pam = "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 3\nMAXVAL 255\n";
  // Each case has a single reason, so the order of the checks matters. A picture of 20000 x 20000
  // needs 1.6 billion bytes of words, which still fits a block, and is refused for its missing
  // samples; 65535 x 65535 does not fit and is too large, whatever follows the header. With maxval
  // 256 a sample already takes two bytes, so five bytes are one short of a pixel.
  struct Case {
    const char *name;
    std::vector<uint8_t> file;
    int error;
  } cases[] = {
      {"empty", {}, PIXMAP_READ_UNKNOWN},
      {"PGM", bytes("P5 1 1 255\n", {0}), PIXMAP_READ_UNKNOWN},
      {"GIF", bytes("GIF89a"), PIXMAP_READ_UNKNOWN},
      {"PPM: no space after the signature", bytes("P61 1 255\n", {0, 0, 0}),
       PIXMAP_READ_BAD_HEADER},
      {"PPM: a field missing", bytes("P6 1 255\n", {0, 0, 0}), PIXMAP_READ_BAD_HEADER},
      {"PPM: the header ends with the bytes", bytes("P6 1 1 255"), PIXMAP_READ_BAD_HEADER},
      {"PPM: a number of ten digits", bytes("P6 1000000000 1 255\n"), PIXMAP_READ_BAD_HEADER},
      {"PPM: width 0", bytes("P6 0 1 255\n"), PIXMAP_READ_BAD_HEADER},
      {"PPM: maxval 0", bytes("P6 1 1 0\n", {0, 0, 0}), PIXMAP_READ_BAD_HEADER},
      {"PPM: maxval 65536", bytes("P6 1 1 65536\n", {0, 0, 0, 0, 0, 0}), PIXMAP_READ_BAD_HEADER},
      {"PPM: width past the limit", bytes("P6 65536 1 255\n"), PIXMAP_READ_TOO_LARGE},
      {"PPM: huge sides, few bytes", bytes("P6 20000 20000 255\n", {1, 2, 3}),
       PIXMAP_READ_CUT_SHORT},
      {"PPM: more pixels than a block holds", bytes("P6 65535 65535 255\n"), PIXMAP_READ_TOO_LARGE},
      {"PPM: cut short", bytes("P6 2 1 255\n", {1, 2, 3, 4, 5}), PIXMAP_READ_CUT_SHORT},
      {"PPM: two-byte samples cut short", bytes("P6 1 1 256\n", {1, 2, 3, 4, 5}),
       PIXMAP_READ_CUT_SHORT},
      {"PAM: no ENDHDR", bytes(pam), PIXMAP_READ_BAD_HEADER},
      {"PAM: no newline after P7", bytes("P7 WIDTH 1\n"), PIXMAP_READ_BAD_HEADER},
      {"PAM: HEIGHT missing", bytes("P7\nWIDTH 1\nDEPTH 3\nMAXVAL 255\nENDHDR\n", {0, 0, 0}),
       PIXMAP_READ_BAD_HEADER},
      {"PAM: WIDTH twice", bytes("P7\nWIDTH 1\n" + pam.substr(3) + "ENDHDR\n", {0, 0, 0, 0, 0, 0}),
       PIXMAP_READ_BAD_HEADER},
      {"PAM: an unknown line", bytes(pam + "COLOUR 5\nENDHDR\n"), PIXMAP_READ_BAD_HEADER},
      {"PAM: a number with more after it", bytes("P7\nWIDTH 1 2\n"), PIXMAP_READ_BAD_HEADER},
      {"PAM: DEPTH 5",
       bytes("P7\nWIDTH 1\nHEIGHT 1\nDEPTH 5\nMAXVAL 255\nENDHDR\n", {0, 0, 0, 0, 0}),
       PIXMAP_READ_UNSUPPORTED},
      {"PAM: an unknown TUPLTYPE", bytes(pam + "TUPLTYPE CMYK\nENDHDR\n"), PIXMAP_READ_UNSUPPORTED},
      {"PAM: TUPLTYPE against DEPTH",
       bytes(pam + "TUPLTYPE RGB_ALPHA\nENDHDR\n", {0, 0, 0, 0, 0, 0}), PIXMAP_READ_BAD_HEADER},
      {"PAM: cut short", bytes(pam + "ENDHDR\n", {0, 0, 0, 0, 0}), PIXMAP_READ_CUT_SHORT},
  };
  for (const Case &c : cases) {
    // Taken anew for each case, so that a block left behind is reported under the name of the case
    // that left it.
    const long live = heap_live();
    int error = -1;
    EXPECT_EQ(pixmap_read_netpbm(c.file.data(), c.file.size(), &error), nullptr) << c.name;
    EXPECT_EQ(error, c.error) << c.name << ": " << pixmap_read_error_text(error);
    EXPECT_EQ(heap_live(), live) << c.name;
  }
  // No bytes and no place for the reason: still a plain refusal.
  EXPECT_EQ(pixmap_read_netpbm(nullptr, 0, nullptr), nullptr);
}

TEST(ReadNetpbm, EveryReasonHasItsOwnText) {
  std::vector<std::string> texts;
  // Relies on the reasons being consecutive numbers from PIXMAP_READ_OK to PIXMAP_READ_NO_MEMORY.
  // One added after the last would not be visited until this bound is moved.
  for (int e = PIXMAP_READ_OK; e <= PIXMAP_READ_NO_MEMORY; ++e) {
    const std::string t = pixmap_read_error_text(e);
    // Each text is compared with all earlier ones, so any two reasons that share a text are found.
    for (const std::string &u : texts) EXPECT_NE(t, u) << e;
    texts.push_back(t);
  }
  // A number outside the known reasons still gets a text, which callers can print without checking
  // the code first.
  EXPECT_STREQ(pixmap_read_error_text(99), "unknown error");
}

}  // namespace
