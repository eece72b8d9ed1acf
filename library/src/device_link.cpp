#include "device_link.h"

#include <cstring>

namespace glintraven_library {

int error_from_libusb(int code) {
    switch (code) {
    case LIBUSB_SUCCESS:
        return GLINTRAVEN_OK;
    case LIBUSB_ERROR_ACCESS:
        return GLINTRAVEN_ERROR_ACCESS;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return GLINTRAVEN_ERROR_DISCONNECTED;
    case LIBUSB_ERROR_BUSY:
        return GLINTRAVEN_ERROR_BUSY;
    case LIBUSB_ERROR_TIMEOUT:
        return GLINTRAVEN_ERROR_TIMEOUT;
    case LIBUSB_ERROR_NO_MEM:
        return GLINTRAVEN_ERROR_NO_MEMORY;
    case LIBUSB_ERROR_INVALID_PARAM:
        return GLINTRAVEN_ERROR_INVALID_ARGUMENT;
    default:
        return GLINTRAVEN_ERROR_IO;
    }
}

bool is_glintraven(libusb_device *device) {
    libusb_device_descriptor descriptor;
    return libusb_get_device_descriptor(device, &descriptor) == 0 &&
           descriptor.idVendor == glintraven_wire::vendor_id &&
           descriptor.idProduct == glintraven_wire::product_id;
}

std::string port_path_of(libusb_device *device) {
    uint8_t ports[8];
    int count = libusb_get_port_numbers(device, ports, sizeof ports);
    std::string path = std::to_string(libusb_get_bus_number(device));
    for (int i = 0; i < count; ++i) {
        path += i == 0 ? '-' : '.';
        path += std::to_string(ports[i]);
    }
    return path;
}

int read_serial(libusb_device_handle *handle, std::string *out) {
    libusb_device_descriptor descriptor;
    int result = libusb_get_device_descriptor(libusb_get_device(handle), &descriptor);
    if (result != 0) {
        return error_from_libusb(result);
    }
    if (descriptor.iSerialNumber == 0) {
        out->clear();
        return GLINTRAVEN_OK;
    }
    unsigned char buffer[255];
    // The language ids first, then the string in the first of them (UTF-16LE).
    result = libusb_control_transfer(handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                     LIBUSB_DT_STRING << 8, 0, buffer, sizeof buffer,
                                     command_timeout_ms);
    if (result < 4) {
        return result < 0 ? error_from_libusb(result) : GLINTRAVEN_ERROR_IO;
    }
    uint16_t language = static_cast<uint16_t>(buffer[2] | buffer[3] << 8);
    result = libusb_control_transfer(
        handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
        static_cast<uint16_t>(LIBUSB_DT_STRING << 8 | descriptor.iSerialNumber), language, buffer,
        sizeof buffer, command_timeout_ms);
    if (result < 2 || buffer[1] != LIBUSB_DT_STRING || buffer[0] > result) {
        return result < 0 ? error_from_libusb(result) : GLINTRAVEN_ERROR_IO;
    }
    std::string serial;
    for (int i = 2; i + 1 < buffer[0]; i += 2) {
        serial += (buffer[i + 1] == 0 && buffer[i] < 0x80) ? static_cast<char>(buffer[i]) : '?';
    }
    *out = serial;
    return GLINTRAVEN_OK;
}

int device_link::open(libusb_context *context, const std::string &serial, libusb_device *only,
                      serial_hold *hold) {
    close();
    libusb_device **devices = nullptr;
    ssize_t count = libusb_get_device_list(context, &devices);
    if (count < 0) {
        return error_from_libusb(static_cast<int>(count));
    }
    int found = GLINTRAVEN_ERROR_NO_DEVICE;
    for (ssize_t i = 0; i < count && handle_ == nullptr; ++i) {
        if (!is_glintraven(devices[i]) || (only != nullptr && devices[i] != only)) {
            continue;
        }
        libusb_device_handle *handle = nullptr;
        int result = libusb_open(devices[i], &handle);
        if (result != 0) {
            if (found == GLINTRAVEN_ERROR_NO_DEVICE && result == LIBUSB_ERROR_ACCESS) {
                found = GLINTRAVEN_ERROR_ACCESS;
            }
            continue;
        }
        std::string its_serial;
        if (read_serial(handle, &its_serial) != 0 || (!serial.empty() && its_serial != serial)) {
            libusb_close(handle);
            continue;
        }
        // Another session of this process has it, or waits for it to return.
        bool taken_now = hold != nullptr && !its_serial.empty() && !hold->holds(its_serial);
        if (hold != nullptr ? !hold->take(its_serial) : serial_is_held(its_serial)) {
            libusb_close(handle);
            found = GLINTRAVEN_ERROR_BUSY;
            continue;
        }
        result = libusb_claim_interface(handle, glintraven_wire::control_interface);
        if (result == 0) {
            claimed_[0] = true;
            result = libusb_claim_interface(handle, glintraven_wire::data_interface);
            claimed_[1] = result == 0;
        }
        if (result == 0) {
            result = libusb_set_interface_alt_setting(handle, glintraven_wire::data_interface,
                                                      glintraven_wire::data_alt_setting);
        }
        if (result != 0) {
            if (claimed_[1]) {
                libusb_release_interface(handle, glintraven_wire::data_interface);
            }
            if (claimed_[0]) {
                libusb_release_interface(handle, glintraven_wire::control_interface);
            }
            claimed_[0] = claimed_[1] = false;
            libusb_close(handle);
            if (taken_now) {
                hold->release();
            }
            int error = error_from_libusb(result);
            if (found == GLINTRAVEN_ERROR_NO_DEVICE || error == GLINTRAVEN_ERROR_BUSY) {
                found = error == GLINTRAVEN_ERROR_DISCONNECTED ? GLINTRAVEN_ERROR_NO_DEVICE : error;
            }
            continue;
        }
        handle_ = handle;
        serial_ = its_serial;
        port_path_ = port_path_of(devices[i]);
        bus_ = libusb_get_bus_number(devices[i]);
        found = GLINTRAVEN_OK;
    }
    libusb_free_device_list(devices, 1);
    return found;
}

void device_link::close() {
    if (handle_ == nullptr) {
        return;
    }
    const int interfaces[2] = {glintraven_wire::control_interface, glintraven_wire::data_interface};
    for (int i = 1; i >= 0; --i) {
        if (claimed_[i]) {
            libusb_release_interface(handle_, interfaces[i]);
            claimed_[i] = false;
        }
    }
    libusb_close(handle_);
    handle_ = nullptr;
}

int device_link::exchange(const uint8_t *command, int length, uint8_t *reply, span *written) {
    if (handle_ == nullptr) {
        return GLINTRAVEN_ERROR_DISCONNECTED;
    }
    uint8_t buffer[glintraven_wire::max_command_length];
    std::memcpy(buffer, command, static_cast<size_t>(length));
    int moved = 0;
    auto begin = std::chrono::steady_clock::now();
    int result = libusb_bulk_transfer(handle_, glintraven_wire::command_endpoint, buffer, length,
                                      &moved, command_timeout_ms);
    if (written != nullptr) {
        *written = span{begin, std::chrono::steady_clock::now()};
    }
    if (result != 0) {
        return error_from_libusb(result);
    }
    if (moved != length) {
        return GLINTRAVEN_ERROR_IO;
    }
    result = libusb_bulk_transfer(handle_, glintraven_wire::reply_endpoint, reply,
                                  glintraven_wire::reply_length, &moved, command_timeout_ms);
    if (result != 0) {
        return error_from_libusb(result);
    }
    if (!glintraven_wire::reply_good(reply, moved)) {
        return GLINTRAVEN_ERROR_IO;
    }
    return GLINTRAVEN_OK;
}

int device_link::get32(uint8_t code, uint32_t *out, span *written) {
    uint8_t command[glintraven_wire::max_command_length];
    uint8_t reply[glintraven_wire::reply_length];
    int result = exchange(command, glintraven_wire::get_command(code, command), reply, written);
    if (result == 0) {
        *out = glintraven_wire::reply_value32(reply);
    }
    return result;
}

int device_link::set8(uint8_t code, uint8_t value) {
    uint8_t command[glintraven_wire::max_command_length];
    uint8_t reply[glintraven_wire::reply_length];
    return exchange(command, glintraven_wire::set8_command(code, value, command), reply);
}

int device_link::set32(uint8_t code, uint32_t value) {
    uint8_t command[glintraven_wire::max_command_length];
    uint8_t reply[glintraven_wire::reply_length];
    return exchange(command, glintraven_wire::set32_command(code, value, command), reply);
}

int device_link::send(const uint8_t *bytes, size_t length) {
    if (handle_ == nullptr) {
        return GLINTRAVEN_ERROR_DISCONNECTED;
    }
    int moved = 0;
    int result =
        libusb_bulk_transfer(handle_, glintraven_wire::data_endpoint, const_cast<uint8_t *>(bytes),
                             static_cast<int>(length), &moved, data_timeout_ms);
    if (result != 0) {
        return error_from_libusb(result);
    }
    return moved == static_cast<int>(length) ? GLINTRAVEN_OK : GLINTRAVEN_ERROR_IO;
}

void device_link::output_off_unwaited() {
    if (handle_ == nullptr) {
        return;
    }
    libusb_transfer *transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) {
        return;
    }
    // Freed with the process, as nothing completes it.
    static uint8_t command[glintraven_wire::max_command_length];
    const int length = glintraven_wire::set8_command(link_code::set_output, 0, command);
    libusb_fill_bulk_transfer(
        transfer, handle_, glintraven_wire::command_endpoint, command, length,
        [](libusb_transfer *) {}, nullptr, command_timeout_ms);
    libusb_submit_transfer(transfer);
}

int device_link::set_up(device_parameters *out) {
    device_parameters p;
    int result = get32(link_code::get_fw_major, &p.fw_major);
    if (result == 0) {
        result = get32(link_code::get_fw_minor, &p.fw_minor);
    }
    if (result != 0) {
        return result;
    }
    if (!glintraven_wire::firmware_supported(p.fw_major, p.fw_minor)) {
        return GLINTRAVEN_ERROR_FIRMWARE;
    }
    const struct {
        uint8_t code;
        uint32_t *field;
    } queries[] = {{link_code::get_packet_size, &p.packet},
                   {link_code::get_max_rate, &p.max_rate},
                   {link_code::get_dac_min, &p.dac_min},
                   {link_code::get_dac_max, &p.dac_max},
                   {link_code::get_ring_size, &p.ring}};
    result = set8(link_code::clear_ring, 0);
    for (const auto &query : queries) {
        if (result == 0) {
            result = get32(query.code, query.field);
        }
    }
    if (result == 0) {
        result = set8(link_code::set_output, 0);
    }
    if (result != 0) {
        return result;
    }
    if (p.packet == 0 || p.packet > max_packet_points || p.packet > p.ring) {
        return GLINTRAVEN_ERROR_PACKET_SIZE;
    }
    if (p.max_rate == 0 || p.dac_max == 0) {
        return GLINTRAVEN_ERROR_IO;
    }
    *out = p;
    return GLINTRAVEN_OK;
}

} // namespace glintraven_library
