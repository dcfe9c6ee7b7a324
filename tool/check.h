// The tools' checks: every refusal of util_combine and util_animate (and of
// any tool that loads its inputs with tool/bitmap.h), each defined once in
// CheckTable.
//
// A failed check stops the run with
//
//   Assertion failed: <text>, file <source name>, line <line>\n
//   \r\nabnormal program termination\r\n
//
// on standard error (standard output is flushed first, so what was already
// printed there is delivered before the diagnostic) and exit status 3.
// <text> and <line> are the check's row below: they belong to the tool's
// output, which users and scripts read, so they never change with the code
// that makes the check. The source name is "util_combine" unless a tool sets
// its own.
//
// Code that runs the tool's pieces in-process (tests, the fuzz target) can
// install a handler that is called instead; a handler that returns still
// ends the run as above, so a failed check never falls through. A handler
// that throws a C++ exception unwinds out of the check: the tool's code
// holds what it allocates in owners until it succeeds, so nothing leaks.
#ifndef TOOL_CHECK_H
#define TOOL_CHECK_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <vector>

// Every check, in the order of CheckTable.
enum class Check : uint8_t {
  // The BMP loader (tool/bitmap.h), in the order of their lines.
  LabelLength,
  PathLength,
  BitCount,
  ColourCount,
  Compression,
  HeaderSize,
  PixelOffset,
  ImageSize,
  RowBytes,
  Rle8Pixels,
  DecodeBits,
  ReadBits,
  AllocateBits,
  ReadPalette,
  ReadHeaders,
  OpenFile,
  // util_combine's own.
  Font,
  PathWithoutLabel,
  TooManyBitmaps,
  SamePalette,
  SheetSize,
  SheetPixmap,
  Surface,
  WriteSheet,
  // util_animate's own.
  TooManyFrames,
  SameFramePalette,
  CanvasSize,
  FramePixmaps,
  WriteAnimation,
  ReadPicture,
  QuantizeFrames,
};

// Whose check it is: the loader's are shared by every tool that loads BMPs.
// A tool with checks of its own adds its value here and its rows below (in
// enum order), and sets its source name (CheckSetSourceName) in main.
enum class CheckOwner : uint8_t { Loader, Combine, Animate };

struct CheckRow {
  Check check;
  CheckOwner owner;
  int line;             // printed as "line <line>"
  const char *text;     // printed as it stands
  const char *refuses;  // for the documentation; `code` in backticks
};

inline constexpr CheckRow CheckTable[] = {
    {Check::LabelLength, CheckOwner::Loader, 60, "strlen(label) < sizeof(Label)",
     "a label of 260 characters or more"},
    {Check::PathLength, CheckOwner::Loader, 61, "strlen(path) < sizeof(FileName)",
     "a path of 260 characters or more"},
    {Check::BitCount, CheckOwner::Loader, 62, "Info.Header.biBitCount == 8",
     "an image that is not 8 bits per pixel"},
    {Check::ColourCount, CheckOwner::Loader, 63, "Info.Header.biClrUsed == 256",
     "a header that does not say 256 colours (0 included)"},
    {Check::Compression, CheckOwner::Loader, 64, "Info.Header.biCompression == 0",
     "compressed rows other than `BI_RLE8` (1)"},
    {Check::HeaderSize, CheckOwner::Loader, 65,
     "Info.Header.biSize == 40 || Info.Header.biSize == 108 || Info.Header.biSize == 124",
     "an unknown information header size"},
    {Check::PixelOffset, CheckOwner::Loader, 66, "OffBits < 0x80000000u",
     "a pixel offset of 2^31 or more"},
    {Check::ImageSize, CheckOwner::Loader, 68, "(Width > 0) && (Height > 0)",
     "a zero or negative width or height"},
    {Check::RowBytes, CheckOwner::Loader, 69, "(int64_t)Stride * Height <= INT32_MAX",
     "rows that do not fit a 32-bit size"},
    {Check::Rle8Pixels, CheckOwner::Loader, 70, "(int64_t)Width * Height <= Rle8PixelLimit",
     "a run-length encoded image of more than 2^28 (268,435,456) pixels"},
    {Check::DecodeBits, CheckOwner::Loader, 80, "!\"couldn't decode bits\"",
     "run-length encoded rows that are damaged: a run above the top row, "
     "a move past the image, or data that ends before its end-of-bitmap mark"},
    {Check::ReadBits, CheckOwner::Loader, 82, "!\"couldn't read bits\"",
     "a file too short for its rows"},
    {Check::AllocateBits, CheckOwner::Loader, 84, "!\"couldn't allocate bits\"",
     "no memory for the rows"},
    {Check::ReadPalette, CheckOwner::Loader, 86, "!\"couldn't read palette\"",
     "a file too short for its palette"},
    {Check::ReadHeaders, CheckOwner::Loader, 88, "!\"couldn't read headers\"",
     "a file shorter than its headers"},
    {Check::OpenFile, CheckOwner::Loader, 92, "!\"couldn't open file\"",
     "a file that cannot be opened (after the `couldn't open` line)"},
    {Check::Font, CheckOwner::Combine, 114, "OldFont", "a label font that cannot be made"},
    {Check::PathWithoutLabel, CheckOwner::Combine, 118, "(argc % 2) == 0",
     "a path without a label after it"},
    {Check::TooManyBitmaps, CheckOwner::Combine, 129, "NumberOfBitmaps < TotalNumberOfBitmaps",
     "a 501st image, before its file is opened"},
    {Check::SamePalette, CheckOwner::Combine, 146,
     "memcmp(Bitmaps[0].Info.Palette,b.Info.Palette,sizeof(b.Info.Palette)) == 0",
     "a palette that differs from the first in any byte"},
    {Check::SheetSize, CheckOwner::Combine, 147,
     "((W + 3) & ~3) <= 65535 && (Tallest + 19) <= 65535",
     "a sheet wider or taller than GIF can describe"},
    {Check::SheetPixmap, CheckOwner::Combine, 155, "Sheet",
     "a sheet pixmap that cannot be allocated"},
    {Check::Surface, CheckOwner::Combine, 156, "OldBitmap && MemoryBitmap.Bits",
     "a drawing surface that cannot be made"},
    {Check::WriteSheet, CheckOwner::Combine, 170, "!\"couldn't write sheet\"",
     "an output that cannot be written (after a `couldn't write NAME (reason)` line on "
     "standard error)"},
    {Check::TooManyFrames, CheckOwner::Animate, 129, "NumberOfBitmaps < TotalNumberOfBitmaps",
     "a 501st image, before its file is opened"},
    {Check::SameFramePalette, CheckOwner::Animate, 146,
     "memcmp(Bitmaps[0].Info.Palette,b.Info.Palette,sizeof(b.Info.Palette)) == 0",
     "a palette that differs from the first in any byte"},
    {Check::CanvasSize, CheckOwner::Animate, 147, "Width <= 65535 && Height <= 65535",
     "a canvas wider or taller than GIF can describe"},
    {Check::FramePixmaps, CheckOwner::Animate, 155, "Frames",
     "frame pixmaps that cannot be allocated"},
    {Check::WriteAnimation, CheckOwner::Animate, 170, "!\"couldn't write animation\"",
     "an output that cannot be written (after a `couldn't write NAME (reason)` line on "
     "standard error)"},
    {Check::ReadPicture, CheckOwner::Animate, 131, "!\"couldn't read picture\"",
     "a PNG, PAM or PPM input that cannot be read (after a `couldn't read NAME (reason)` line "
     "on standard error)"},
    {Check::QuantizeFrames, CheckOwner::Animate, 158, "Quantized",
     "true-colour frames that cannot be quantised (out of memory)"},
};

namespace check_table_detail {
constexpr bool RowsInEnumOrder() {
  for (size_t i = 0; i < std::size(CheckTable); ++i)
    if (static_cast<size_t>(CheckTable[i].check) != i) return false;
  return true;
}
// Two tools may use the same line for checks of their own, but no line of a
// tool's may be one of the loader's, nor two of one tool's the same.
constexpr bool LinesUnique() {
  for (size_t i = 0; i < std::size(CheckTable); ++i)
    for (size_t j = i + 1; j < std::size(CheckTable); ++j) {
      const CheckRow &a = CheckTable[i], &b = CheckTable[j];
      const bool same_tool =
          a.owner == b.owner || a.owner == CheckOwner::Loader || b.owner == CheckOwner::Loader;
      if (same_tool && a.line == b.line) return false;
    }
  return true;
}
}  // namespace check_table_detail
static_assert(check_table_detail::RowsInEnumOrder(), "row i of CheckTable describes check i");
static_assert(check_table_detail::LinesUnique(), "every check of a tool has a line of its own");

// The row of a check.
constexpr const CheckRow &CheckRowOf(Check check) { return CheckTable[static_cast<size_t>(check)]; }

// The rows a tool can stop with, the loader's and its own, by line: the
// table its documentation shows.
std::vector<CheckRow> CheckRowsOf(CheckOwner tool);

// Sets the source name printed in every diagnostic ("util_combine" until
// set); name must live as long as the program.
void CheckSetSourceName(const char *name);

// Exit status of a failed check.
inline constexpr int CheckExitStatus = 3;

using CheckHandler = void (*)(const CheckRow &row);

// Installs the handler called by a failed check; null restores the default
// (print the diagnostic and exit). Returns the previous handler (null for
// the default).
CheckHandler CheckSetHandler(CheckHandler handler);

// Stops the run for a failed check: calls the installed handler, if any,
// then prints the diagnostic and exits with status 3. Never returns.
[[noreturn]] void CheckFail(Check check);

// Stops the run with the check unless the condition holds.
inline void CheckThat(bool condition, Check check) {
  if (!condition) CheckFail(check);
}

#endif  // TOOL_CHECK_H
