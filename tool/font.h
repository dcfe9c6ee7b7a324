/*
 * The label font of util_combine: a built-in proportional bitmap font.
 *
 * Character height 9 pixels (7 above the baseline, 2 below for descenders)
 * under one row of internal leading, so a character cell is 10 rows high:
 *
 *   row 0      leading (blank in every glyph)
 *   rows 1-7   capitals, digits and ascenders; the baseline is under row 7
 *   rows 8-9   descenders (g j p q y , ; _)
 *
 * Every printable ASCII character (0x20-0x7E) has its own glyph; every other
 * byte value draws the same hollow box, so nothing in a label is invisible.
 * A glyph is 1 to 5 columns wide and its cell one column wider (the blank
 * column that parts it from the next character).
 */
#ifndef TOOL_FONT_H
#define TOOL_FONT_H

#include <cstddef>
#include <cstdint>

typedef struct Font Font;

/* Rows of a character cell, leading included. */
inline constexpr int FontCellHeight = 10;

/* The built-in label font. Never none; lives as long as the program. */
const Font *FontCreate();

/*
 * The glyph of byte c: stores its width in columns (without the parting
 * column) at *width and returns its FontCellHeight rows, bit (width - 1 - x)
 * of a row set where column x is inked. The rows are static.
 */
const uint8_t *FontGlyph(const Font *font, unsigned char c, int *width);

/* Width in pixels of the first length bytes of text: the sum of the cells. */
int32_t FontTextWidth(const Font *font, const char *text, size_t length);

#endif /* TOOL_FONT_H */
