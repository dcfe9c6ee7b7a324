// Facts of the GIF stream that the reader, the writer and the animation code
// share (internal to gif/; not a public header): the bits of the packed
// bytes, the interlace passes and the graphic control layout, each drawn
// once, the way the format draws them.
#ifndef GIF_GIF_FORMAT_H
#define GIF_GIF_FORMAT_H

#include <cstdint>

namespace gif_format {

// Logical screen descriptor, packed byte:
//    7 6 5 4 3 2 1 0
//   +-+-----+-+-----+
//   |T| res |S| exp |   T  global table follows
//   +-+-----+-+-----+   res colour resolution - 1
//                       S  sort flag
//                       exp global table has 2^(exp + 1) entries
constexpr int kScreenHasTable = 0x80;  // 1xxxxxxx
constexpr int kScreenColorRes = 0x70;  // x111xxxx
constexpr int kScreenColorResShift = 4;
constexpr int kScreenSorted = 0x08;   // xxxx1xxx
constexpr int kTableExponent = 0x07;  // xxxxx111, in both descriptors

// Image descriptor, packed byte:
//    7 6 5 4 3 2 1 0
//   +-+-+-+-+-+-----+
//   |T|I|S|R|r| exp |   T  local table follows
//   +-+-+-+-+-+-----+   I  interlaced (four passes, below)
//                       S  sort flag
//                       R  reserved bit, kept as the tree's `reserved`
//                       r  reserved bit, not kept
//                       exp local table has 2^(exp + 1) entries
constexpr int kImageHasTable = 0x80;    // 1xxxxxxx
constexpr int kImageInterlaced = 0x40;  // x1xxxxxx
constexpr int kImageSorted = 0x20;      // xx1xxxxx
constexpr int kImageReserved = 0x10;    // xxx1xxxx
constexpr int kImageReservedShift = 4;

// The four interlace passes: the rows from `first`, every `step`-th.
//   pass 0: 0, 8, 16, ...   pass 1: 4, 12, 20, ...
//   pass 2: 2, 6, 10, ...   pass 3: 1, 3, 5, ...
struct InterlacePass {
  int32_t first;
  int32_t step;
};
constexpr InterlacePass kInterlacePasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

// Graphic control extension (label 0xF9), its one data sub-block:
//   +--------+-------------+-------------+
//   | packed | delay (u16) | transparent |     4 bytes
//   +--------+-------------+-------------+
//   packed:  7 6 5 4 3 2 1 0
//           +-----+-----+-+-+
//           | res | dsp |U|T|   dsp disposal method (0..7)
//           +-----+-----+-+-+   U  wait for user input
//                               T  the transparent index is valid
constexpr int32_t kControlLength = 4;
constexpr int kControlTransparent = 0x01;  // xxxxxxx1
constexpr int kControlUserInput = 0x02;    // xxxxxx1x
constexpr int kControlDisposal = 0x1C;     // xxx111xx
constexpr int kControlDisposalShift = 2;

// Application extension (label 0xFF) that carries the loop count:
//   21 FF 0B "NETSCAPE2.0" 03 01 <loop count u16> 00
//   the identifier sub-block (11 bytes; readers take "ANIMEXTS1.0" alike),
//   then the data sub-block: 01 (the loop sub-block's id), the count.
constexpr int32_t kLabelApplication = 0xFF;
constexpr int32_t kApplicationIdLength = 11;
constexpr char kLoopApplication[] = "NETSCAPE2.0";
constexpr char kLoopApplicationAlias[] = "ANIMEXTS1.0";
constexpr int kLoopSubBlockId = 0x01;
static_assert(sizeof kLoopApplication == kApplicationIdLength + 1);
static_assert(sizeof kLoopApplicationAlias == kApplicationIdLength + 1);

}  // namespace gif_format

#endif  // GIF_GIF_FORMAT_H
