// The library's 8-byte sample record, byte by byte against hand-written records.
#include "point_mapping.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {
using namespace glintraven_library;

struct record_case {
    const char *name;
    glintraven_point point;
    std::array<uint8_t, 8> bytes;
};

TEST(SampleRecord, EachPointPacksIntoItsLittleEndianWords) {
    const record_case cases[] = {
        {"dark at the origin", {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        // Word 0: a in bits 0-11, c in bit 14, d in bit 15; bits 12-13 written 0.
        {"a alone", {0, 0, 0x0ABC, 0, 0, 0}, {0xBC, 0x0A, 0, 0, 0, 0, 0, 0}},
        {"c alone", {0, 0, 0, 0, 1, 0}, {0x00, 0x40, 0, 0, 0, 0, 0, 0}},
        {"d alone", {0, 0, 0, 0, 0, 1}, {0x00, 0x80, 0, 0, 0, 0, 0, 0}},
        {"every bit of a, c and d", {0, 0, 4095, 0, 1, 1}, {0xFF, 0xCF, 0, 0, 0, 0, 0, 0}},
        {"a above 12 bits keeps bits 12-13 clear",
         {0, 0, 0xFFFF, 0, 0, 0},
         {0xFF, 0x0F, 0, 0, 0, 0, 0, 0}},
        {"b, x, y in words 1-3",
         {0x1234, 0xABCD, 0, 0x5678, 0, 0},
         {0, 0, 0x78, 0x56, 0x34, 0x12, 0xCD, 0xAB}},
        {"widest values",
         {65535, 65535, 4095, 65535, 1, 1},
         {0xFF, 0xCF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    static_assert(point_record_length == 8);
    for (const record_case &c : cases) {
        SCOPED_TRACE(c.name);
        std::array<uint8_t, 10> out;
        out.fill(0xEE);
        pack_point(c.point, out.data());
        EXPECT_EQ((std::array<uint8_t, 8>{out[0], out[1], out[2], out[3], out[4], out[5], out[6],
                                          out[7]}),
                  c.bytes);
        EXPECT_EQ(out[8], 0xEE) << "written past the record";
        EXPECT_EQ(out[9], 0xEE);
    }
}

} // namespace
