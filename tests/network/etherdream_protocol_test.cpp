// The wire format of the DAC protocol: byte positions of the status, response, beacon and
// point, written out by hand from the protocol's description, and the command reader.
#include "etherdream_protocol.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
using namespace glintraven_etherdream;

// The multi-byte values show their byte order: 0x0102 must go out as 02 01 and 0x11223344 as 44 33
// 22 11. Two leading bytes, four single-byte fields, four 16-bit and two 32-bit ones give 2 + 4 +
// 8 + 8 = 22 bytes, with no padding.
TEST(etherdream_protocol, status_and_response_have_their_fields_where_the_protocol_puts_them) {
    etherdream_response response;
    response.response = 'F';
    response.command = 'd';
    response.status = {1, 3, 2, 0, 0x0102, 0x0304, 0x0506, 0x0708, 0x11223344, 0xA1B2C3D4};
    const std::vector<uint8_t> expected = {'F',  'd',  1,    3,    2,    0,    0x02, 0x01,
                                           0x04, 0x03, 0x06, 0x05, 0x08, 0x07, 0x44, 0x33,
                                           0x22, 0x11, 0xD4, 0xC3, 0xB2, 0xA1};
    auto bytes = pack_response(response);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
    // Unpacking reads the bytes just compared with the handwritten ones, so the two directions
    // cannot agree on a wrong layout.
    EXPECT_EQ(unpack_response(bytes.data()), response);
}

TEST(etherdream_protocol, beacon_is_36_bytes_with_the_status_last) {
    etherdream_beacon beacon;
    beacon.mac = {0x02, 0x47, 0x52, 0x00, 0x00, 0x01};
    beacon.hardware_revision = 0x0201;
    beacon.software_revision = 0x0403;
    beacon.buffer_capacity = 1800;
    beacon.max_point_rate = 100000;
    beacon.status.buffer_fullness = 0x0A0B;
    auto bytes = pack_beacon(beacon);
    // Six bytes of MAC, three 16-bit fields and one 32-bit field make 16, and the status adds 20.
    // The size is asserted first because the lines below index as far as byte 27.
    ASSERT_EQ(bytes.size(), 36u);
    // 1800 is 0x0708 and appears as 08 07; 100000 is 0x000186A0 and appears as A0 86 01 00.
    const std::vector<uint8_t> head = {0x02, 0x47, 0x52, 0x00, 0x00, 0x01, 0x01, 0x02,
                                       0x03, 0x04, 0x08, 0x07, 0xA0, 0x86, 0x01, 0x00};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16), head);
    // Four single bytes and three 16-bit fields come before the fullness in the status: 4 + 6 =
    // 10.
    EXPECT_EQ(bytes[16 + 10], 0x0B); // fullness inside the status
    EXPECT_EQ(bytes[16 + 11], 0x0A);
    EXPECT_EQ(unpack_beacon(bytes.data()), beacon);
}

TEST(etherdream_protocol, point_is_control_then_signed_coordinates_then_six_levels) {
    // Negative coordinates go out in two's complement: -2 is 0xFFFE, so FE FF. Nine 16-bit fields
    // make the 18 bytes of a point.
    etherdream_point point{0x8000, -2, 32767, 1, 2, 3, 0xFFFF, 5, 6};
    auto bytes = pack_point(point);
    const std::vector<uint8_t> expected = {0x00, 0x80, 0xFE, 0xFF, 0xFF, 0x7F, 1, 0, 2,
                                           0,    3,    0,    0xFF, 0xFF, 5,    0, 6, 0};
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.end()), expected);
    EXPECT_EQ(unpack_point(bytes.data()), point);
}

// A whole command with what the parser must report for it; `length` is written by hand, not taken
// from `bytes`.
struct command_case {
    std::vector<uint8_t> bytes;
    etherdream_command_kind kind;
    size_t length;
};

TEST(etherdream_protocol, every_command_is_read_whole_and_its_prefixes_ask_for_more) {
    const std::vector<command_case> cases = {
        {{'p'}, etherdream_command_kind::prepare, 1},
        {{'b', 0x10, 0x00, 0x30, 0x75, 0x00, 0x00}, etherdream_command_kind::begin, 7},
        {{'u', 0x00, 0x00, 0xA0, 0x86, 0x01, 0x00}, etherdream_command_kind::update, 7},
        {{'q', 0x20, 0x4E, 0x00, 0x00}, etherdream_command_kind::queue_rate, 5},
        {{'d', 0x00, 0x00}, etherdream_command_kind::data, 3},
        {{'s'}, etherdream_command_kind::stop, 1},
        {{0xFF}, etherdream_command_kind::emergency_stop, 1},
        {{0x00}, etherdream_command_kind::emergency_stop, 1},
        {{'c'}, etherdream_command_kind::clear_emergency_stop, 1},
        {{'?'}, etherdream_command_kind::ping, 1},
    };
    for (const command_case &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.bytes[0]));
        std::vector<uint8_t> bytes = c.bytes;
        bytes.push_back('?'); // a following command is not part of it
        etherdream_command command;
        etherdream_parse_result result = parse_command(bytes.data(), bytes.size(), &command);
        ASSERT_EQ(result.status, etherdream_parse_status::complete);
        EXPECT_EQ(result.consumed, c.length);
        EXPECT_EQ(command.kind, c.kind);
        EXPECT_EQ(command.byte, c.bytes[0]);
        // Prefixes run from no bytes at all to one short of the whole. `needed` must exceed what
        // was given, or a caller waiting for that many bytes would make no progress.
        for (size_t prefix = 0; prefix < c.length; ++prefix) {
            result = parse_command(bytes.data(), prefix, &command);
            EXPECT_EQ(result.status, etherdream_parse_status::incomplete) << prefix;
            EXPECT_GT(result.needed, prefix);
        }
    }
    etherdream_command command;
    const uint8_t begin[] = {'b', 0x10, 0x00, 0x30, 0x75, 0x00, 0x00};
    parse_command(begin, sizeof begin, &command);
    EXPECT_EQ(command.low_water_mark, 16);
    EXPECT_EQ(command.rate, 30000u);
    const uint8_t queue[] = {'q', 0xA0, 0x86, 0x01, 0x00};
    parse_command(queue, sizeof queue, &command);
    EXPECT_EQ(command.rate, 100000u);
}

TEST(etherdream_protocol, data_is_complete_only_with_all_its_points) {
    etherdream_point first{0, -32768, 0, 65535, 0, 0, 0, 0, 0};
    etherdream_point second{0x8000, 100, -100, 0, 7, 0, 0, 0, 0};
    std::vector<uint8_t> bytes = {'d', 2, 0};
    for (const etherdream_point &point : {first, second}) {
        auto packed = pack_point(point);
        bytes.insert(bytes.end(), packed.begin(), packed.end());
    }
    etherdream_command command;
    // One byte short of two points. The count in the header is enough to tell the full length, 3 +
    // 2 * 18 = 39, although only 38 bytes are given.
    etherdream_parse_result result = parse_command(bytes.data(), bytes.size() - 1, &command);
    EXPECT_EQ(result.status, etherdream_parse_status::incomplete);
    EXPECT_EQ(result.needed, 3 + 2 * 18u);
    result = parse_command(bytes.data(), bytes.size(), &command);
    ASSERT_EQ(result.status, etherdream_parse_status::complete);
    EXPECT_EQ(result.consumed, bytes.size());
    ASSERT_EQ(command.point_count, 2);
    EXPECT_EQ(unpack_point(command.points), first);
    // The points are still packed here: the second one starts 18 bytes on.
    EXPECT_EQ(unpack_point(command.points + 18), second);
}

// Some of these lie close to valid bytes: 'P' differs from 'p' only in case, and 0x01 and 0xFE
// stand next to the emergency stops 0x00 and 0xFF. One byte must be enough to refuse them, without
// asking for more.
TEST(etherdream_protocol, unknown_command_bytes_are_refused) {
    for (uint8_t byte :
         {uint8_t{'a'}, uint8_t{'e'}, uint8_t{'P'}, uint8_t{0x01}, uint8_t{0xFE}, uint8_t{'\n'}}) {
        etherdream_command command;
        EXPECT_EQ(parse_command(&byte, 1, &command).status, etherdream_parse_status::unknown)
            << static_cast<int>(byte);
    }
}
} // namespace
