#pragma once
// The identities the receivers report, which a client uses to tell one unit from another:
// stable across restarts, different for two receivers on one machine, and made from
// hashes, so that nothing about the machine is sent as it is. Pure but for the one reader
// of the machine's identity.
#include "receiver_socket.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace glintraven_receiver {

// 32-bit and 64-bit FNV-1a of `text`. The 64-bit one starts from 1469598103934665603,
// one digit short of the published offset basis: the IDN unit IDs have always been made
// with it, and a unit keeps the ID that show software knows it by.
uint32_t identity_hash32(std::string_view text);
uint64_t identity_hash64(std::string_view text);

// A locally administered MAC address for the DAC beacon, from the listening address and
// port (a receiver has no hardware address of its own to report): 02:47 and the four
// bytes of identity_hash32 of socket_address_text(listen), high byte first.
std::array<uint8_t, 6> beacon_mac(const socket_address &listen);

// The contents of /etc/machine-id without its newline, or "" when it cannot be read.
std::string machine_identity();

// An IDN unit ID: category 7, EUI-48 (1), then a unicast, locally administered EUI-48
// whose bytes are identity_hash64 of "MACHINE|NAME|PORT|glintraven_idn", low byte first
// (the first with its two low bits set to 10), then zeros.
std::array<uint8_t, 16> idn_unit_id(std::string_view machine, const std::string &name,
                                    uint32_t port);

// idn_unit_id on this machine's identity.
std::array<uint8_t, 16> stable_unit_id(const std::string &name, uint32_t port);

} // namespace glintraven_receiver
