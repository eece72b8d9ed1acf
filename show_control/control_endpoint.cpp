#include "control_endpoint.h"

#include "option_values.h"

#include <cstdint>

using namespace glintraven_receiver;

const char *const control_endpoint_form =
    "[ADDRESS:]PORT, a numeric address and a port from 1 to 65535";

bool parse_control_endpoint(const std::string &text, socket_address *out) {
    std::string address;
    std::string port = text;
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
    socket_address parsed;
    if (!parse_listen_address(address.empty() ? nullptr : address.c_str(),
                              static_cast<uint16_t>(number), &parsed)) {
        return false;
    }
    *out = parsed;
    return true;
}
