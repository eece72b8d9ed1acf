// The device's wire protocol on its own: each sample record's bytes written out by hand
// for both rules on the unused bits, read back; the command packets; the replies; the
// firmware rule.
#include "glintraven_wire.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

using namespace glintraven_wire;

namespace {
using record_bytes = std::array<uint8_t, record_length>;

// "23 81 00 ...": a record written out by hand.
record_bytes from_hex(const char *text) {
    record_bytes bytes{};
    for (unsigned i = 0; i < record_length; ++i) {
        // Each byte takes three characters, two digits and a space, so byte 7 is read from
        // characters 21 and 22. The text has to hold eight such pairs; std::stoul throws if a pair
        // does not start with a number.
        bytes[i] = static_cast<uint8_t>(std::stoul(std::string(text + 3 * i, 2), nullptr, 16));
    }
    return bytes;
}

// The values to encode, the rule for the two unused bits and the bytes expected. What the record
// held beforehand matters under the keep rule, where those two bits survive.
struct record_case {
    const char *name;
    sample values;
    unused_bits rule;
    uint8_t held;         // every byte of the record before it is written
    const char *expected; // a, a | flags, b, b, x, x, y, y
};

TEST(wire_record, each_case_packs_to_its_bytes_and_reads_back) {
    constexpr auto zero = unused_bits::zero;
    constexpr auto keep = unused_bits::keep;
    // In the second byte the low four bits are the top of a, 0x40 is c, 0x80 is d, and 0x30 are
    // the unused bits. An a of 0xF123 is cut to 0x123, giving 23 and, with d set, 81. With 0xDF
    // held and everything cleared, keep leaves 0xDF & 0x30 = 0x10.
    const record_case cases[] = {
        {"all zero", {}, zero, 0x00, "00 00 00 00 00 00 00 00"},
        {"every field",
         {0x1234, 0xABCD, 0x0FFF, 0x8001, true, false},
         zero,
         0,
         "FF 4F 01 80 34 12 CD AB"},
        {"a cut to 12 bits", {0, 0, 0xF123, 0, false, true}, zero, 0x00, "23 81 00 00 00 00 00 00"},
        {"zero clears the bits", {1, 2, 3, 4, false, false}, zero, 0xFF, "03 00 04 00 01 00 02 00"},
        {"keep keeps them",
         {0xFFFF, 0xFFFF, 0x0FFF, 0xFFFF, true, true},
         keep,
         0xFF,
         "FF FF FF FF FF FF FF FF"},
        {"keep, flags cleared", {0, 0, 0, 0, false, false}, keep, 0xDF, "00 10 00 00 00 00 00 00"},
        {"keep, clear bits", {0, 0, 0x0800, 0, false, true}, keep, 0x0F, "00 88 00 00 00 00 00 00"},
    };
    for (const record_case &c : cases) {
        SCOPED_TRACE(c.name);
        record_bytes record;
        // Filled before encoding, so that keep has bits to preserve and zero has bits to clear.
        record.fill(c.held);
        encode_record(c.values, c.rule, record.data());
        EXPECT_EQ(record, from_hex(c.expected));
        // Decoding gives back all the record holds: written again over its own unused
        // bits, it is the same record.
        decoded_record back = decode_record(record.data());
        record_bytes again{};
        // Puts the decoded unused bits back in place, so 3 becomes 0x30, before encoding with
        // keep. Without this the rows that kept nonzero bits would not match.
        again[1] = static_cast<uint8_t>(back.unused << 4);
        encode_record(back.values, keep, again.data());
        EXPECT_EQ(again, record);
        // The record has 12 bits for a, so the upper four bits of the input are lost.
        EXPECT_EQ(back.values.a, c.values.a & 0x0FFF);
    }
}

TEST(wire_record, decodes_each_field_and_the_unused_bits) {
    // B1 is 1011 0001 in binary: d set, c clear, unused bits 3, and 1 as the top of a, which makes
    // 0x0123 with the 23 before it.
    decoded_record back = decode_record(from_hex("23 B1 01 80 34 12 CD AB").data());
    EXPECT_EQ(back.values.a, 0x0123);
    EXPECT_EQ(back.unused, 3);
    EXPECT_FALSE(back.values.c);
    EXPECT_TRUE(back.values.d);
    EXPECT_EQ(back.values.b, 0x8001);
    EXPECT_EQ(back.values.x, 0x1234);
    EXPECT_EQ(back.values.y, 0xABCD);
    // Sets c alone, so that swapped flags or a flag leaking into the unused bits would show.
    back = decode_record(from_hex("00 40 00 00 00 00 00 00").data());
    EXPECT_TRUE(back.values.c);
    EXPECT_FALSE(back.values.d);
    EXPECT_EQ(back.unused, 0);
}

TEST(wire_record, writes_only_its_own_eight_bytes) {
    uint8_t packet[3 * record_length];
    // The record is written into the middle of three. The 0xAA on both sides reveals a write
    // before byte 8 or after byte 15.
    std::memset(packet, 0xAA, sizeof packet);
    encode_record(sample{}, unused_bits::zero, packet + record_length);
    for (unsigned i = 0; i < sizeof packet; ++i) {
        bool inside = i >= record_length && i < 2 * record_length;
        EXPECT_EQ(packet[i], inside ? 0 : 0xAA) << i;
    }
}

TEST(wire_command, packets_are_the_code_then_the_value_little_endian) {
    struct command_case {
        const char *name;
        std::vector<uint8_t> expected;
        // A plain function pointer is enough, because the lambdas in the table capture nothing.
        int (*write)(uint8_t *);
    };
    // A rate of 30000 is 0x7530, so its bytes follow the code as 30 75 00 00. 0xDEADBEEF has four
    // different bytes, so any wrong order shows.
    const command_case cases[] = {
        {"get", {0x8A}, [](uint8_t *out) { return get_command(code::get_ring_free, out); }},
        {"8-bit set",
         {0x80, 0x01},
         [](uint8_t *out) { return set8_command(code::set_output, 1, out); }},
        {"32-bit set",
         {0x82, 0x30, 0x75, 0x00, 0x00},
         [](uint8_t *out) { return set32_command(code::set_rate, 30000, out); }},
        {"32-bit set, every byte",
         {0x82, 0xEF, 0xBE, 0xAD, 0xDE},
         [](uint8_t *out) { return set32_command(code::set_rate, 0xDEADBEEF, out); }},
    };
    for (const command_case &c : cases) {
        SCOPED_TRACE(c.name);
        // One byte longer than the longest command, so that the byte behind every packet can be
        // checked for its 0xAA.
        uint8_t packet[max_command_length + 1];
        std::memset(packet, 0xAA, sizeof packet);
        int length = c.write(packet);
        // Has to hold before the length is used to build the vector and to index the packet.
        ASSERT_EQ(length, static_cast<int>(c.expected.size()));
        EXPECT_EQ(std::vector<uint8_t>(packet, packet + length), c.expected);
        EXPECT_EQ(packet[length], 0xAA);
    }
}

TEST(wire_reply, good_only_whole_with_status_zero_and_values_little_endian) {
    // The status is the second byte and the value starts at the third. The 32-bit value uses 12 34
    // 56 78 and leaves out the 9A behind it.
    uint8_t reply[reply_length] = {0x8C, 0x00, 0x12, 0x34, 0x56, 0x78, 0x9A};
    EXPECT_TRUE(reply_good(reply, reply_length));
    EXPECT_EQ(reply_value8(reply), 0x12);
    EXPECT_EQ(reply_value32(reply), 0x78563412u);
    EXPECT_FALSE(reply_good(reply, reply_length - 1));
    EXPECT_FALSE(reply_good(reply, 0));
    // Any nonzero status is a failure, including those with the top bit set, which would be
    // negative as signed bytes.
    for (int status : {0x01, 0x80, 0xFF}) {
        reply[1] = static_cast<uint8_t>(status);
        EXPECT_FALSE(reply_good(reply, reply_length)) << status;
    }
    uint8_t top[reply_length] = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(reply_value32(top), 0xFFFFFFFFu);
}

TEST(wire_firmware, only_two_point_three_is_driven) {
    EXPECT_TRUE(firmware_supported(2, 3));
    // The version has to match exactly; a newer one is refused like an older one. The neighbours
    // of each number are tried, and the largest 32-bit values as well.
    const std::array<uint32_t, 2> refused[] = {{2, 2}, {2, 4},          {1, 3},         {3, 3},
                                               {0, 0}, {0xFFFFFFFF, 3}, {2, 0xFFFFFFFF}};
    for (const auto &version : refused) {
        EXPECT_FALSE(firmware_supported(version[0], version[1])) << version[0] << "." << version[1];
    }
}
} // namespace
