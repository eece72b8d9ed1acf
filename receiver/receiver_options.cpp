/*
 * Turns the text of network options into addresses and allow-list entries. The two appliers return
 * closures that an option table runs for each value; an empty string means the value was taken,
 * any other is the message to show.
 */
#include "receiver_options.h"

#include "option_values.h"

#include <cstdint>

namespace glintraven_receiver {

const char *const endpoint_form = "[ADDRESS:]PORT, a numeric address and a port from 1 to 65535";
const char *const allow_network_form =
    "a network such as 192.168.1.0/24 or fd00::/8, or one address";
const char *const allow_cidr_form = "a network as CIDR (192.0.2.0/24) or one address";

bool parse_endpoint(const std::string &text, socket_address *out) {
    std::string address;
    std::string port = text;
    // Splitting at the last colon lets "[::1]:7000" give "[::1]" and "7000"; the brackets are then
    // stripped. ":7000" leaves an empty address and is treated like "7000".
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos) {
        address = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (address.size() >= 2 && address.front() == '[' && address.back() == ']') {
            address = address.substr(1, address.size() - 2);
        }
    }
    uint32_t number = 0;
    if (!glintraven_options::parse_whole(port.c_str(), 1, 65535, &number)) {
        return false;
    }
    // Parsed into a local first, so that a refused address leaves *out as it was.
    socket_address parsed;
    if (!parse_listen_address(address.empty() ? nullptr : address.c_str(),
                              static_cast<uint16_t>(number), &parsed)) {
        return false;
    }
    *out = parsed;
    return true;
}

glintraven_options::option_apply allow_into(std::vector<allow_network> *list,
                                            const char *expected) {
    // The closure holds the bare pointers, so the list and the message must outlive the option
    // table.
    return [list, expected](const char *value) -> std::string {
        allow_network network;
        if (!parse_allow_network(value, &network)) {
            return expected;
        }
        list->push_back(network);
        return "";
    };
}

glintraven_options::option_apply endpoint_into(const char *name, socket_address *out, bool *given,
                                               std::string *text) {
    return [name, out, given, text](const char *value) -> std::string {
        // *given is set only after a value parses, so a refused value does not count as the one
        // allowed.
        if (*given) {
            return std::string("one [ADDRESS:]PORT: --") + name + " is given once";
        }
        if (!parse_endpoint(value, out)) {
            return endpoint_form;
        }
        *given = true;
        if (text != nullptr) {
            *text = value;
        }
        return "";
    };
}

} // namespace glintraven_receiver
