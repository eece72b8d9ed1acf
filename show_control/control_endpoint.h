#pragma once
// Where a show-control socket listens, as its option gives it: "[ADDRESS:]PORT".
#include "receiver_socket.h"

#include <string>

// "PORT", "ADDRESS:PORT" or "[IPV6]:PORT": a numeric address (127.0.0.1 when none is given)
// and a decimal port from 1 to 65535. False, *out unchanged, for anything else.
bool parse_control_endpoint(const std::string &text, glintraven_receiver::socket_address *out);

// What parse_control_endpoint takes, for the messages.
extern const char *const control_endpoint_form;
