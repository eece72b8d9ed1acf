// The OSC, Art-Net and sACN readers on datagrams written out byte by byte here (and, for
// OSC, by liblo's own writer), and the ArtPollReply read back at its fields' offsets.
#include "artnet_reader.h"
#include "osc_reader.h"
#include "sacn_reader.h"
#include "sacn_test_source.h"

#include <gtest/gtest.h>
#include <lo/lo_lowlevel.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {
using bytes = std::vector<uint8_t>;

// The left operand is taken by value, so it is a private copy to append to, and a chain such as `a
// + b + c` leaves its operands unchanged.
bytes operator+(bytes a, const bytes &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// An OSC string: the text, its terminator and padding to four bytes.
bytes osc_string(const std::string &text) {
    bytes out(text.begin(), text.end());
    // A whole group of four is added even when the text already fills one, so there is room for at
    // least one zero: "/a" takes 4 bytes, "#bundle" 8, and a text of 4 characters also 8.
    out.resize((text.size() / 4 + 1) * 4, 0);
    return out;
}

// Most significant byte first, the order OSC uses for integers, for the bits of floats and for
// element sizes.
bytes be32(uint32_t value) {
    return {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
}

bytes float_bytes(float value) {
    // The float's bits are copied, not its value converted: 0.5f is 0x3F000000 and goes out as 3F
    // 00 00 00.
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return be32(bits);
}

// The head is 16 bytes, 8 of "#bundle" and 8 of time tag; then each element follows its own size.
// An element may itself be a bundle, which is how the tests nest them.
bytes bundle(const std::vector<bytes> &elements) {
    bytes out = osc_string("#bundle") + be32(0) + be32(1); // time tag: immediately
    for (const bytes &element : elements) {
        out = out + be32(static_cast<uint32_t>(element.size())) + element;
    }
    return out;
}

// A message written by liblo.
bytes liblo_message(const char *address, lo_message message) {
    size_t size = 0;
    // Given no buffer, liblo allocates one and stores its length in `size`. That buffer is the
    // caller's to free, so its bytes are copied out first. The message is freed here too and must
    // not be used by the caller afterwards.
    void *data = lo_message_serialise(message, address, nullptr, &size);
    bytes out(static_cast<uint8_t *>(data), static_cast<uint8_t *>(data) + size);
    free(data);
    lo_message_free(message);
    return out;
}

TEST(OscReader, ReadsEveryArgumentTypeOfAMessageAndOfNestedBundles) {
    const bytes brightness =
        osc_string("/glintraven/filter/brightness") + osc_string(",f") + float_bytes(0.5f);
    lo_message all = lo_message_new();
    lo_message_add_int32(all, -7);
    lo_message_add_int64(all, 1LL << 40);
    lo_message_add_double(all, 2.25);
    lo_message_add_true(all);
    lo_message_add_false(all);
    lo_message_add_string(all, "text");
    const bytes typed = liblo_message("/x", all);

    std::vector<osc_message> messages;
    // Both reads go into the same vector, and the reader appends: one message from the plain
    // datagram, then two from the nested bundles, hence the three expected below.
    ASSERT_TRUE(read_osc_datagram(brightness.data(), brightness.size(), &messages));
    // The two elements sit at different depths; their messages are expected in datagram order, the
    // typed one before the one from the inner bundle.
    const bytes nested = bundle({typed, bundle({brightness})});
    ASSERT_TRUE(read_osc_datagram(nested.data(), nested.size(), &messages));
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].address, "/glintraven/filter/brightness");
    ASSERT_EQ(messages[0].arguments.size(), 1u);
    EXPECT_EQ(messages[0].arguments[0].type, 'f');
    EXPECT_EQ(messages[0].arguments[0].number, 0.5);
    EXPECT_EQ(messages[1].address, "/x");
    const std::string types = "ihdTFs";
    // Matched to `types` by index. T and F carry no data in the message and read as 1 and 0, and a
    // string's number stays 0. 2 to the power 40 is exact in a double, so plain equality holds.
    const double numbers[] = {-7, double(1LL << 40), 2.25, 1, 0, 0};
    ASSERT_EQ(messages[1].arguments.size(), types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        EXPECT_EQ(messages[1].arguments[i].type, types[i]) << i;
        EXPECT_EQ(messages[1].arguments[i].number, numbers[i]) << i;
    }
    EXPECT_EQ(messages[2].address, messages[0].address);
}

TEST(OscReader, RefusesMalformedDatagrams) {
    const bytes good = osc_string("/a") + osc_string(",i") + be32(1);
    bytes deep = good;
    // Wraps the good message in one bundle more than `osc_bundle_depth_max`, so the depth is the
    // only thing wrong with it.
    for (int i = 0; i < osc_bundle_depth_max + 1; ++i) {
        deep = bundle({deep});
    }
    bytes oversized_element = bundle({good});
    // Byte 19 is the low byte of the first element's size, after the 16 bytes of bundle head. The
    // element is 12 bytes long, so the size becomes 16 with no carry, 4 more than the datagram
    // holds.
    oversized_element[19] += 4; // the element's size beyond the datagram
    // Each datagram is meant to break one rule, so that a failure points at one check; `what`
    // names it in the failure message. The empty one may pass a null pointer along with its size
    // of 0.
    const struct {
        const char *what;
        bytes datagram;
    } cases[] = {
        {"empty", {}},
        {"no leading slash", osc_string("a") + osc_string(",i") + be32(1)},
        {"argument cut short", osc_string("/a") + osc_string(",i") + bytes{0, 0}},
        {"unknown type tag", osc_string("/a") + osc_string(",@") + be32(1)},
        {"address not padded", bytes{'/', 'a', 0}},
        {"bundle without time tag", osc_string("#bundle")},
        {"bundle element past the end", oversized_element},
        {"bundle element of odd size", bundle({bytes{'/', 'a', 0}})},
        {"bundles nested too deep", deep},
    };
    for (const auto &c : cases) {
        std::vector<osc_message> messages;
        EXPECT_FALSE(read_osc_datagram(c.datagram.data(), c.datagram.size(), &messages)) << c.what;
    }
}

// ---- Art-Net ----

bytes artnet_header(uint16_t opcode) {
    // The eight identifier bytes include the closing zero. The opcode follows low byte first, so
    // 0x5000 is written 00 50, unlike the version and the DMX length, which go high byte first.
    return bytes{'A',
                 'r',
                 't',
                 '-',
                 'N',
                 'e',
                 't',
                 0,
                 static_cast<uint8_t>(opcode & 0xFF),
                 static_cast<uint8_t>(opcode >> 8)};
}

TEST(ArtnetReader, ReadsDmxPollAndTimecode) {
    // ArtDmx: version 14, sequence 9, physical 0, SubUni 0x25, Net 0x01, length 4.
    const bytes dmx = artnet_header(0x5000) + bytes{0, 14, 9, 0, 0x25, 0x01, 0, 4, 10, 20, 30, 40};
    artnet_packet packet = read_artnet_packet(dmx.data(), dmx.size());
    ASSERT_EQ(packet.kind, artnet_kind::dmx);
    // The Net byte is the high part and SubUni the low one: 0x01 and 0x25 make 0x125.
    EXPECT_EQ(packet.dmx.universe, 0x125);
    EXPECT_EQ(packet.dmx.sequence, 9);
    EXPECT_EQ(packet.dmx.slots, (bytes{10, 20, 30, 40}));
    // The writer must give back the hand-written bytes exactly, including the version and the
    // physical port, which the checks above do not cover.
    EXPECT_EQ(artnet_dmx_packet(0x125, 9, {10, 20, 30, 40}), dmx);

    const bytes poll = artnet_header(0x2000) + bytes{0, 14, 0x02, 0};
    EXPECT_EQ(read_artnet_packet(poll.data(), poll.size()).kind, artnet_kind::poll);

    // ArtTimeCode 01:02:03:04 at EBU.
    const bytes timecode = artnet_header(0x9700) + bytes{0, 14, 0, 0, 4, 3, 2, 1, 1};
    packet = read_artnet_packet(timecode.data(), timecode.size());
    ASSERT_EQ(packet.kind, artnet_kind::timecode);
    EXPECT_EQ(packet.timecode.hours, 1);
    EXPECT_EQ(packet.timecode.minutes, 2);
    EXPECT_EQ(packet.timecode.seconds, 3);
    EXPECT_EQ(packet.timecode.frames, 4);
    EXPECT_EQ(packet.timecode.type, 1);
    EXPECT_EQ(artnet_timecode_packet(packet.timecode), timecode);

    // A well-formed packet with an opcode that has no kind of its own here is `other`, not
    // `malformed`.
    const bytes sync = artnet_header(0x5200) + bytes{0, 14, 0, 0};
    EXPECT_EQ(read_artnet_packet(sync.data(), sync.size()).kind, artnet_kind::other);
}

TEST(ArtnetReader, RefusesMalformedPackets) {
    // Everything of an ArtDmx packet up to its two length bytes, so each case below adds only a
    // length and its data.
    const bytes dmx_head = artnet_header(0x5000) + bytes{0, 14, 0, 0, 0, 0};
    // Each length case keeps the rest in order so that only its own rule is broken: 3 comes with
    // three bytes, and 514 (2, 2) is even and comes with all its data. The timecode cases use the
    // order frames, seconds, minutes, hours, type.
    const struct {
        const char *what;
        bytes datagram;
    } cases[] = {
        {"wrong identifier", bytes{'A', 'r', 't', '-', 'N', 'e', 't', '!', 0, 0x50}},
        {"header cut short", bytes{'A', 'r', 't', '-', 'N', 'e', 't', 0, 0}},
        {"dmx length odd", dmx_head + bytes{0, 3, 1, 2, 3}},
        {"dmx length 0", dmx_head + bytes{0, 0}},
        {"dmx length over 512", dmx_head + bytes{2, 2} + bytes(514, 0)},
        {"dmx data shorter than its length", dmx_head + bytes{0, 4, 1, 2}},
        {"dmx net beyond 7 bits", artnet_header(0x5000) + bytes{0, 14, 0, 0, 0, 0x80, 0, 2, 1, 2}},
        {"poll cut short", artnet_header(0x2000) + bytes{0, 14}},
        {"timecode type 4", artnet_header(0x9700) + bytes{0, 14, 0, 0, 0, 0, 0, 0, 4}},
        {"timecode 24 hours", artnet_header(0x9700) + bytes{0, 14, 0, 0, 0, 0, 0, 24, 0}},
        {"timecode 60 seconds", artnet_header(0x9700) + bytes{0, 14, 0, 0, 0, 60, 0, 0, 0}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read_artnet_packet(c.datagram.data(), c.datagram.size()).kind,
                  artnet_kind::malformed)
            << c.what;
    }
}

// The ArtPollReply's fields in the order and sizes the Art-Net 4 layout gives them; each
// field's offset is where the ones before it end.
struct reply_field {
    const char *name;
    size_t size;
};
// The names are the keys looked up in the test's expected values, so they must match there letter
// for letter; a field whose name is not found is expected to be zero. The sizes must add up to the
// whole reply, 239 bytes.
const std::vector<reply_field> poll_reply_layout = {
    {"ID", 8},          {"OpCode", 2},      {"IpAddress", 4},     {"Port", 2},
    {"VersInfoH", 1},   {"VersInfoL", 1},   {"NetSwitch", 1},     {"SubSwitch", 1},
    {"OemHi", 1},       {"Oem", 1},         {"UbeaVersion", 1},   {"Status1", 1},
    {"EstaManLo", 1},   {"EstaManHi", 1},   {"PortName", 18},     {"LongName", 64},
    {"NodeReport", 64}, {"NumPortsHi", 1},  {"NumPortsLo", 1},    {"PortTypes", 4},
    {"GoodInput", 4},   {"GoodOutputA", 4}, {"SwIn", 4},          {"SwOut", 4},
    {"AcnPriority", 1}, {"SwMacro", 1},     {"SwRemote", 1},      {"Spare", 3},
    {"Style", 1},       {"MAC", 6},         {"BindIp", 4},        {"BindIndex", 1},
    {"Status2", 1},     {"GoodOutputB", 4}, {"Status3", 1},       {"DefaultRespUID", 6},
    {"UserHi", 1},      {"UserLo", 1},      {"RefreshRateHi", 1}, {"RefreshRateLo", 1},
    {"Filler", 11},
};

// `text` in a field of `size` bytes: cut to leave room for its terminating zero, zero-padded.
bytes text_field(const std::string &text, size_t size) {
    bytes field(size, 0);
    // At most `size - 1` bytes are copied into the zeroed field, so its last byte stays zero: an
    // 18-byte field keeps 17 characters. `size` must be at least 1, or the subtraction wraps
    // round.
    std::memcpy(field.data(), text.data(), std::min(text.size(), size - 1));
    return field;
}

TEST(ArtnetReader, PollReplyIsTheLayoutsFieldsOfANodeWithOneOutputPort) {
    artnet_node_info node;
    node.ip[0] = 10;
    node.ip[3] = 7;
    node.universe = 0x1234 & 0x7FFF; // net 0x12, sub-net 3, universe 4
    // This name and the 80-character report are too long for their fields and test the cut; the
    // long name is short and tests the padding.
    node.short_name = "a name longer than the seventeen characters";
    node.long_name = "long";
    node.report = std::string(80, 'r');
    // Only the first byte of GoodOutputA may differ between the two rounds.
    for (const bool live : {false, true}) {
        node.output_live = live;
        const bytes reply = artnet_poll_reply(node);
        // Every field not named here is zero.
        const std::map<std::string, bytes> expected = {
            {"ID", {'A', 'r', 't', '-', 'N', 'e', 't', 0}},
            {"OpCode", {0x00, 0x21}}, // low byte first
            {"IpAddress", {10, 0, 0, 7}},
            {"Port", {0x36, 0x19}}, // 6454, low byte first
            {"VersInfoL", {1}},
            {"NetSwitch", {0x12}},
            {"SubSwitch", {0x03}},
            {"Status1", {0xE0}}, // indicators normal, port-addresses from the network
            {"PortName", text_field(node.short_name, 18)},
            {"LongName", text_field(node.long_name, 64)},
            {"NodeReport", text_field(node.report, 64)},
            {"NumPortsLo", {1}},
            {"PortTypes", {0x80, 0, 0, 0}}, // an output of DMX512
            {"GoodOutputA", {static_cast<uint8_t>(live ? 0x80 : 0), 0, 0, 0}},
            {"SwOut", {0x04, 0, 0, 0}},
            {"BindIp", {10, 0, 0, 7}}, // the root device itself
            {"BindIndex", {1}},
            {"Status2", {0x08}}, // 15-bit port-addresses
        };
        size_t offset = 0;
        for (const reply_field &field : poll_reply_layout) {
            // Stops the test before the slice below would run past the end of a reply that is too
            // short.
            ASSERT_LE(offset + field.size, reply.size()) << field.name;
            const bytes got(reply.begin() + static_cast<long>(offset),
                            reply.begin() + static_cast<long>(offset + field.size));
            const auto named = expected.find(field.name);
            // Fields without an entry are compared with zeros, so a stray value anywhere in the
            // reply fails under that field's name and offset.
            EXPECT_EQ(got, named != expected.end() ? named->second : bytes(field.size, 0))
                << field.name << " at " << offset << (live ? ", live" : "");
            offset += field.size;
        }
        // The layout must end exactly where the reply does; otherwise trailing bytes would go
        // unchecked.
        EXPECT_EQ(offset, artnet_poll_reply_size);
        EXPECT_EQ(reply.size(), artnet_poll_reply_size);
    }
}

// ---- sACN ----

bytes sacn_by_hand(uint8_t priority, uint16_t universe, uint8_t options, uint8_t start_code,
                   const bytes &slots) {
    // Fills the fields the tests vary and passes them to the two-argument overload of the included
    // helper. The sequence is fixed at 77, which the reading test expects back.
    sacn_fields fields;
    fields.priority = priority;
    fields.universe = universe;
    fields.sequence = 77;
    fields.options = options;
    fields.start_code = start_code;
    return sacn_by_hand(fields, slots);
}

TEST(SacnReader, ReadsADataPacketAndWritesTheSameBytes) {
    // 63999 is the highest universe the reader accepts; 64000 is refused in the table further
    // down.
    const bytes datagram = sacn_by_hand(150, 63999, 0, 0, {1, 2, 3});
    const sacn_packet packet = read_sacn_packet(datagram.data(), datagram.size());
    ASSERT_EQ(packet.kind, sacn_kind::data);
    EXPECT_EQ(packet.priority, 150);
    EXPECT_EQ(packet.universe, 63999);
    EXPECT_EQ(packet.sequence, 77);
    EXPECT_EQ(packet.source_name, "desk");
    EXPECT_EQ(packet.cid[0], 0xA0);
    EXPECT_EQ(packet.cid[15], 0xAF);
    EXPECT_EQ(packet.slots, (bytes{1, 2, 3}));
    EXPECT_FALSE(packet.preview || packet.terminated);

    // The source takes its identity from the packet just read, so equal bytes show that reader and
    // writer agree on the whole layout, lengths included.
    sacn_source source;
    source.cid = packet.cid;
    source.name = "desk";
    source.priority = 150;
    EXPECT_EQ(sacn_data_packet(source, 63999, 77, {1, 2, 3}), datagram);
    // 126 is the size of a packet without slots: everything up to and including the start code.
    // The temporary datagram lives until the end of the full expression, so its pointer holds
    // during the read.
    EXPECT_TRUE(read_sacn_packet(sacn_by_hand(100, 1, 0x40, 0, {}).data(), 126).terminated);
    EXPECT_TRUE(read_sacn_packet(sacn_by_hand(100, 1, 0x80, 0, {}).data(), 126).preview);
    EXPECT_EQ(sacn_multicast_group(0x1234), 0xEFFF1234u);
}

TEST(SacnReader, SortsOutMalformedAndOtherPackets) {
    bytes wrong_length = sacn_by_hand(100, 1, 0, 0, {1, 2});
    // The root length counts from byte 16 on, so this 128-byte packet holds 112 there, and 113 no
    // longer fits the datagram.
    wrong_length[17] += 1; // the root layer's length
    bytes wrong_vector = sacn_by_hand(100, 1, 0, 0, {1, 2});
    wrong_vector[43] = 3; // framing vector
    bytes wrong_identifier = sacn_by_hand(100, 1, 0, 0, {1, 2});
    wrong_identifier[8] = 'X';
    bytes extended = sacn_by_hand(100, 1, 0, 0, {1, 2});
    // The low byte of the root layer's vector. Such a packet is valid sACN without DMX data, so it
    // is sorted as `other`.
    extended[21] = 8; // a synchronisation or discovery packet
    bytes cut = sacn_by_hand(100, 1, 0, 0, {1, 2});
    cut.resize(40);
    // With the length corrected to 24, the root layer's check passes and the refusal has to come
    // from the framing layer, of which only two bytes are left.
    cut[17] = 40 - 16; // the root layer's length still right
    // `malformed` is for packets that break the format, `other` for sound ones that carry no DMX
    // levels. The 512-slot case sets the largest accepted packet against the refused 513.
    const struct {
        const char *what;
        bytes datagram;
        sacn_kind kind;
    } cases[] = {
        {"priority 201", sacn_by_hand(201, 1, 0, 0, {1}), sacn_kind::malformed},
        {"universe 0", sacn_by_hand(100, 0, 0, 0, {1}), sacn_kind::malformed},
        {"universe 64000", sacn_by_hand(100, 64000, 0, 0, {1}), sacn_kind::malformed},
        {"513 slots", sacn_by_hand(100, 1, 0, 0, bytes(513, 0)), sacn_kind::malformed},
        {"root length wrong", wrong_length, sacn_kind::malformed},
        {"framing vector wrong", wrong_vector, sacn_kind::malformed},
        {"identifier wrong", wrong_identifier, sacn_kind::malformed},
        {"cut after the root layer", cut, sacn_kind::malformed},
        {"extended packet", extended, sacn_kind::other},
        {"start code not DMX", sacn_by_hand(100, 1, 0, 0xCC, {1}), sacn_kind::other},
        {"512 slots", sacn_by_hand(100, 1, 0, 0, bytes(512, 9)), sacn_kind::data},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read_sacn_packet(c.datagram.data(), c.datagram.size()).kind, c.kind) << c.what;
    }
}
} // namespace
