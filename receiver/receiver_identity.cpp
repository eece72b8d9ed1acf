/*
 * Derives repeatable identifiers by hashing text: the listening address for the beacon's MAC, and
 * machine, name and port for the IDN unit ID.
 */
#include "receiver_identity.h"

#include <fstream>

namespace glintraven_receiver {

uint32_t identity_hash32(std::string_view text) {
    uint32_t hash = 2166136261u;
    for (char c : text) {
        // The cast keeps a char above 127 from being sign-extended into the upper bits; the
        // product wraps modulo 2^32.
        hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
    }
    return hash;
}

uint64_t identity_hash64(std::string_view text) {
    uint64_t hash = 1469598103934665603ull;
    for (char c : text) {
        hash = (hash ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    }
    return hash;
}

std::array<uint8_t, 6> beacon_mac(const socket_address &listen) {
    uint32_t hash = identity_hash32(socket_address_text(listen));
    return {0x02,
            0x47,
            static_cast<uint8_t>(hash >> 24),
            static_cast<uint8_t>(hash >> 16),
            static_cast<uint8_t>(hash >> 8),
            static_cast<uint8_t>(hash)};
}

std::string machine_identity() {
    std::string identity;
    std::ifstream machine_id("/etc/machine-id");
    // A failed open or read leaves the string empty, and the unit ID then rests on name and port.
    std::getline(machine_id, identity);
    return identity;
}

std::array<uint8_t, 16> idn_unit_id(std::string_view machine, const std::string &name,
                                    uint32_t port) {
    std::string identity(machine);
    // The separators keep name "x1" with port 2 apart from "x" with port 12. Changing this text
    // changes the unit IDs.
    identity += "|" + name + "|" + std::to_string(port) + "|glintraven_idn";
    uint64_t hash = identity_hash64(identity);
    std::array<uint8_t, 16> unit{};
    unit[0] = 7; // the category and six bytes of ID follow
    unit[1] = 1; // EUI-48
    for (int i = 0; i < 6; ++i) {
        unit[static_cast<size_t>(2 + i)] = static_cast<uint8_t>(hash >> (8 * i));
    }
    // A low hash byte of 0xAF becomes 0xAE here.
    unit[2] = static_cast<uint8_t>((unit[2] & 0xFC) | 0x02); // unicast, locally administered
    return unit;
}

std::array<uint8_t, 16> stable_unit_id(const std::string &name, uint32_t port) {
    return idn_unit_id(machine_identity(), name, port);
}

} // namespace glintraven_receiver
