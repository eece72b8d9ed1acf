// Fuzz target: the sample line parser and the packer against the converter bound.
//
// Input: byte 0 picks the converter maximum, byte 1 the record the packer writes,
// byte 2 the byte the packet was filled with; the rest is the line. The line goes to
// handle_sample, and an independent reading of the same line decides what must have
// happened: a line it accepts leaves its six values in the record (each cut to its
// field) and advances the index; a line it refuses, among them every line with a value
// above the bound, leaves the packet and the index as they were. No other record and
// no bits the packer does not own may change.
#include "command_stream.h"
#include "frontend_state.h"
#include "fuzz_check.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {
// Bounds around the decimal and binary edges a device could report.
constexpr uint32_t converter_maxima[] = {
    4095,  0,     1,     9,         10,        255,         4096,
    65535, 65536, 99999, 429496729, 429496730, 4294967294u, 4294967295u,
};
constexpr uint32_t packet_sample_count = 64;

struct expected_sample {
    bool accepted = false;
    uint32_t values[6] = {};
};

// The sample line rule, read independently: "s=" then four decimals of at least one
// digit, each followed by a comma, then two fields that are
// each exactly 0 or 1 separated by a comma; the line is more than 13 characters long
// and whatever follows the sixth field is ignored. Each of the four is bounded by the
// smaller of the converter maximum and the width of its field in the record: 12 bits for
// the third, 16 for the others.
expected_sample read_sample(const char *line, size_t length, uint32_t dac_max) {
    expected_sample sample;
    if (length < 14 || line[0] != 's' || line[1] != '=') {
        return sample;
    }
    size_t at = 2;
    for (int field = 0; field < 4; ++field) {
        size_t first_digit = at;
        uint64_t field_width_max = field == 2 ? 0xFFF : 0xFFFF;
        uint64_t bound = std::min<uint64_t>(dac_max, field_width_max);
        uint64_t value = 0;
        for (; at < length && line[at] >= '0' && line[at] <= '9'; ++at) {
            value = value * 10 + static_cast<uint64_t>(line[at] - '0');
            if (value > bound) {
                return sample;
            }
        }
        if (at == first_digit || at >= length || line[at] != ',') {
            return sample;
        }
        sample.values[field] = static_cast<uint32_t>(value);
        ++at;
    }
    if (at + 3 > length || (line[at] != '0' && line[at] != '1') || line[at + 1] != ',' ||
        (line[at + 2] != '0' && line[at + 2] != '1')) {
        return sample;
    }
    sample.values[4] = line[at] == '1' ? 1 : 0;
    sample.values[5] = line[at + 2] == '1' ? 1 : 0;
    sample.accepted = true;
    return sample;
}

uint16_t word_at(const sample_record &record, int word) {
    return static_cast<uint16_t>(record.bytes[2 * word] | record.bytes[2 * word + 1] << 8);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) {
        return 0;
    }
    static sample_record packet[packet_sample_count];
    glintraven_dac_max_val = converter_maxima[data[0] % std::size(converter_maxima)];
    glintraven_bulk_packet_sample_count = packet_sample_count;
    samples = packet;
    uint32_t index = data[1] % (packet_sample_count - 1);
    current_sample_entry = index;
    uint8_t fill = data[2];
    std::memset(packet, fill, sizeof(packet));

    // The line, followed by a NUL as the line reader leaves it.
    std::vector<char> line(data + 3, data + size);
    line.push_back('\0');
    auto length = static_cast<uint32_t>(size - 3);

    expected_sample expected = read_sample(line.data(), length, glintraven_dac_max_val);
    bool accepted = handle_sample(line.data(), length);
    FUZZ_CHECK(accepted == expected.accepted);

    for (uint32_t i = 0; i < packet_sample_count; ++i) {
        if (i == index && accepted) {
            continue;
        }
        for (uint8_t byte : packet[i].bytes) {
            FUZZ_CHECK(byte == fill);
        }
    }
    if (!accepted) {
        FUZZ_CHECK(current_sample_entry == index);
        return 0;
    }
    FUZZ_CHECK(current_sample_entry == index + 1);
    const sample_record &record = packet[index];
    const uint32_t *values = expected.values;
    uint16_t word0 = word_at(record, 0);
    FUZZ_CHECK(word_at(record, 2) == static_cast<uint16_t>(values[0]));
    FUZZ_CHECK(word_at(record, 3) == static_cast<uint16_t>(values[1]));
    FUZZ_CHECK((word0 & 0x0FFF) == (values[2] & 0x0FFF));
    FUZZ_CHECK(word_at(record, 1) == static_cast<uint16_t>(values[3]));
    FUZZ_CHECK(((word0 >> 14) & 1) == values[4]);
    FUZZ_CHECK(((word0 >> 15) & 1) == values[5]);
    // Bits 12 and 13 belong to nobody: they keep what the packet held.
    FUZZ_CHECK((word0 & 0x3000) == ((fill << 8 | fill) & 0x3000));
    return 0;
}
