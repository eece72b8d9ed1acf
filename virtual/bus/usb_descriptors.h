#pragma once
// The USB descriptors of the virtual GlintRaven, as the bytes that sysfs shows in a
// device's "descriptors" attribute: the device descriptor followed by the whole
// configuration descriptor.
//
// Layout: one configuration with two interfaces. Interface 0 (commands): bulk OUT 0x01
// and bulk IN 0x81. Interface 1 (data): alternate setting 0 without endpoints and
// alternate setting 1 with bulk OUT 0x03. String indexes: 1 manufacturer, 2 product,
// 3 serial number.
#include <cstdint>
#include <string>
#include <vector>

namespace glintraven_virtual {

std::vector<uint8_t> usb_descriptor_bytes(uint16_t vendor_id, uint16_t product_id);

// The bytes as upper-case hex, the form of umockdev's "H:" lines.
std::string hex_of(const std::vector<uint8_t> &bytes);

} // namespace glintraven_virtual
