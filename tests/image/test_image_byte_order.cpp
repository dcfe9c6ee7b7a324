// The little-endian loads and stores every file and pixel block goes
// through: the same bytes on any host (the cross builds run this on a
// big-endian one), at any alignment.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "image/internal/byte_order.h"

TEST(ByteOrder, BytesAreLowestFirstAtAnyAlignment) {
  const uint8_t bytes[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  for (size_t offset = 0; offset < 8; offset++) {
    uint8_t at[24] = {};
    std::memcpy(at + offset, bytes, 8);
    EXPECT_EQ(le16_load(at + offset), 0x2301u) << offset;
    EXPECT_EQ(le32_load(at + offset), 0x67452301u) << offset;
    EXPECT_EQ(le64_load(at + offset), 0xEFCDAB8967452301u) << offset;

    uint8_t out[24];
    std::memset(out, 0x5A, sizeof out);
    le64_store(out + offset, 0xEFCDAB8967452301u);
    EXPECT_EQ(std::memcmp(out + offset, bytes, 8), 0) << offset;
    EXPECT_EQ(out[offset + 8], 0x5A) << offset;  // not a byte more
    std::memset(out, 0x5A, sizeof out);
    le32_store(out + offset, 0x67452301u);
    EXPECT_EQ(std::memcmp(out + offset, bytes, 4), 0) << offset;
    EXPECT_EQ(out[offset + 4], 0x5A) << offset;
    std::memset(out, 0x5A, sizeof out);
    le16_store(out + offset, 0x2301u);
    EXPECT_EQ(std::memcmp(out + offset, bytes, 2), 0) << offset;
    EXPECT_EQ(out[offset + 2], 0x5A) << offset;
  }
}
