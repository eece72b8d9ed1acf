#pragma once
// The command-line values of the network: an allow list's networks and where a socket
// listens ("[ADDRESS:]PORT"), as appliers for a program's option table.
#include "long_options.h"
#include "receiver_socket.h"

#include <string>
#include <vector>

namespace glintraven_receiver {

// "PORT", "ADDRESS:PORT" or "[IPV6]:PORT": a numeric address (127.0.0.1 when none is given)
// and a decimal port from 1 to 65535. False, *out unchanged, for anything else.
bool parse_endpoint(const std::string &text, socket_address *out);

// What parse_endpoint takes, for the messages.
extern const char *const endpoint_form;

// What an --allow value should be, in the receivers' messages and in show control's.
extern const char *const allow_network_form;
extern const char *const allow_cidr_form;

// Each value adds its network to *list (parse_allow_network); a bad one is refused with
// `expected` and leaves the list as it was.
glintraven_options::option_apply allow_into(std::vector<allow_network> *list,
                                            const char *expected = allow_network_form);

// An [ADDRESS:]PORT option given at most once (`name` is its long form, for the message):
// sets *out and *given, and *text to the value as given when text is not null.
glintraven_options::option_apply endpoint_into(const char *name, socket_address *out, bool *given,
                                               std::string *text = nullptr);

} // namespace glintraven_receiver
