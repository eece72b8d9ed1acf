#include "usb_descriptors.h"

#include "device_model.h"

namespace glintraven_virtual {

namespace {
constexpr uint8_t descriptor_device = 1;
constexpr uint8_t descriptor_configuration = 2;
constexpr uint8_t descriptor_interface = 4;
constexpr uint8_t descriptor_endpoint = 5;
constexpr uint8_t transfer_type_bulk = 2;
constexpr uint16_t bulk_max_packet = 512; // high speed
constexpr uint8_t class_vendor_specific = 0xFF;

void add_word(std::vector<uint8_t> &bytes, uint16_t word) {
    bytes.push_back(static_cast<uint8_t>(word & 0xFF));
    bytes.push_back(static_cast<uint8_t>(word >> 8));
}

void add_interface(std::vector<uint8_t> &bytes, uint8_t number, uint8_t alt, uint8_t endpoints) {
    bytes.insert(bytes.end(),
                 {9, descriptor_interface, number, alt, endpoints, class_vendor_specific, 0, 0, 0});
}

void add_bulk_endpoint(std::vector<uint8_t> &bytes, uint8_t address) {
    bytes.insert(bytes.end(), {7, descriptor_endpoint, address, transfer_type_bulk});
    add_word(bytes, bulk_max_packet);
    bytes.push_back(0);
}
} // namespace

std::vector<uint8_t> usb_descriptor_bytes(uint16_t vendor_id, uint16_t product_id) {
    std::vector<uint8_t> bytes = {18, descriptor_device};
    add_word(bytes, 0x0200);                  // USB 2.0
    bytes.insert(bytes.end(), {0, 0, 0, 64}); // class per interface; ep0 packet size 64
    add_word(bytes, vendor_id);
    add_word(bytes, product_id);
    add_word(bytes, 0x0100);                 // device release 1.00
    bytes.insert(bytes.end(), {1, 2, 3, 1}); // string indexes; one configuration

    std::vector<uint8_t> configuration;
    add_interface(configuration, 0, 0, 2);
    add_bulk_endpoint(configuration, endpoint_command_out);
    add_bulk_endpoint(configuration, endpoint_reply_in);
    add_interface(configuration, 1, 0, 0);
    add_interface(configuration, 1, 1, 1);
    add_bulk_endpoint(configuration, endpoint_data_out);

    uint16_t total = static_cast<uint16_t>(9 + configuration.size());
    bytes.insert(bytes.end(), {9, descriptor_configuration});
    add_word(bytes, total);
    bytes.insert(bytes.end(), {2, 1, 0, 0x80, 50}); // 2 interfaces, value 1, bus powered 100 mA
    bytes.insert(bytes.end(), configuration.begin(), configuration.end());
    return bytes;
}

std::string hex_of(const std::vector<uint8_t> &bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (uint8_t byte : bytes) {
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 0xF]);
    }
    return text;
}

} // namespace glintraven_virtual
