#include "osc_reader.h"

#include <cstring>
#include <lo/lo_lowlevel.h>

namespace {
constexpr char bundle_tag[8] = {'#', 'b', 'u', 'n', 'd', 'l', 'e', '\0'};

uint32_t big_endian_32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

template <typename T> T read_unaligned(const void *at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

bool read_message(const uint8_t *data, size_t size, std::vector<osc_message> *messages) {
    // liblo reads its argument in place and wants a buffer it may swap: a copy of our own.
    std::vector<uint8_t> copy(data, data + size);
    int result = 0;
    lo_message message = lo_message_deserialise(copy.data(), copy.size(), &result);
    if (message == nullptr) {
        return false;
    }
    // A message that liblo accepted starts with its address, a terminated string.
    osc_message out;
    out.address.assign(reinterpret_cast<const char *>(data),
                       strnlen(reinterpret_cast<const char *>(data), size));
    const char *types = lo_message_get_types(message);
    lo_arg **values = lo_message_get_argv(message);
    const int count = lo_message_get_argc(message);
    for (int i = 0; i < count; ++i) {
        osc_argument argument;
        argument.type = types[i];
        // liblo's arguments lie at 4-byte steps in its buffer, not where its union type
        // would be aligned: copied out, not read through the union.
        switch (types[i]) {
        case LO_INT32:
            argument.number = read_unaligned<int32_t>(values[i]);
            break;
        case LO_INT64:
            argument.number = static_cast<double>(read_unaligned<int64_t>(values[i]));
            break;
        case LO_FLOAT:
            argument.number = read_unaligned<float>(values[i]);
            break;
        case LO_DOUBLE:
            argument.number = read_unaligned<double>(values[i]);
            break;
        case LO_TRUE:
            argument.number = 1;
            break;
        default:
            break;
        }
        out.arguments.push_back(argument);
    }
    lo_message_free(message);
    messages->push_back(std::move(out));
    return true;
}

bool read_element(const uint8_t *data, size_t size, int depth, std::vector<osc_message> *messages) {
    if (size >= sizeof bundle_tag && std::memcmp(data, bundle_tag, sizeof bundle_tag) == 0) {
        // "#bundle", an 8-byte time tag, then elements each after its 32-bit size.
        if (depth >= osc_bundle_depth_max || size < 16) {
            return false;
        }
        size_t at = 16;
        while (at < size) {
            if (size - at < 4) {
                return false;
            }
            const uint32_t length = big_endian_32(data + at);
            at += 4;
            if (length == 0 || length % 4 != 0 || length > size - at) {
                return false;
            }
            if (!read_element(data + at, length, depth + 1, messages)) {
                return false;
            }
            at += length;
        }
        return true;
    }
    if (size == 0 || data[0] != '/') {
        return false;
    }
    return read_message(data, size, messages);
}
} // namespace

bool read_osc_datagram(const uint8_t *data, size_t size, std::vector<osc_message> *messages) {
    return read_element(data, size, 0, messages);
}
