#pragma once
// OSC datagrams read with liblo: a message, or a bundle of messages and bundles, into the
// messages it holds, each with its address pattern and its arguments. Time tags of bundles
// are not kept: what arrives applies at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// One argument: its OSC type tag and, for the numeric and boolean types, its value
// (i, h, f, d as numbers; T as 1 and F as 0). Other types carry their tag alone.
struct osc_argument {
    char type = 0;
    double number = 0;
    bool is_number() const { return type == 'i' || type == 'h' || type == 'f' || type == 'd'; }
    bool is_boolean() const { return type == 'T' || type == 'F'; }
};

struct osc_message {
    std::string address;
    std::vector<osc_argument> arguments;
};

// Bundles nest no deeper than this; a deeper element counts as malformed.
constexpr int osc_bundle_depth_max = 8;

// Appends the messages of one datagram to *messages. Returns false when the datagram (or
// one element of a bundle) is not well-formed OSC; the well-formed messages of a bundle
// before the bad element are kept, so each of them applies or not on its own.
bool read_osc_datagram(const uint8_t *data, size_t size, std::vector<osc_message> *messages);
