#include "device_list.h"

#include "device_link.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

namespace glintraven_library {

namespace {

void copy_text(char *out, size_t room, const std::string &text) {
    std::snprintf(out, room, "%s", text.c_str());
}

// The parameters of a free device through a link of its own.
void read_parameters(libusb_context *context, libusb_device *device, const std::string &serial,
                     glintraven_device_info *info) {
    device_link link;
    int result = link.open(context, serial, device);
    if (result == GLINTRAVEN_ERROR_BUSY) {
        info->busy = 1;
        return;
    }
    if (result != 0) {
        return;
    }
    link.get32(link_code::get_fw_major, &info->firmware_major);
    link.get32(link_code::get_fw_minor, &info->firmware_minor);
    link.get32(link_code::get_dac_max, &info->dac_max);
    link.get32(link_code::get_ring_size, &info->ring_buffer_size);
    link.get32(link_code::get_max_rate, &info->max_rate);
    link.get32(link_code::get_packet_size, &info->packet_size);
}

} // namespace

int list_devices(std::vector<glintraven_device_info> *out, bool with_parameters) {
    libusb_context *context = nullptr;
    if (int result = libusb_init(&context); result != 0) {
        return error_from_libusb(result);
    }
    libusb_device **devices = nullptr;
    ssize_t count = libusb_get_device_list(context, &devices);
    if (count < 0) {
        libusb_exit(context);
        return error_from_libusb(static_cast<int>(count));
    }
    for (ssize_t i = 0; i < count; ++i) {
        if (!is_glintraven(devices[i])) {
            continue;
        }
        glintraven_device_info info{};
        info.bus = libusb_get_bus_number(devices[i]);
        copy_text(info.port_path, sizeof info.port_path, port_path_of(devices[i]));
        libusb_device_handle *handle = nullptr;
        if (libusb_open(devices[i], &handle) != 0) {
            info.busy = 1; // not ours to open
            out->push_back(info);
            continue;
        }
        std::string serial;
        int result = read_serial(handle, &serial);
        libusb_close(handle);
        if (result == GLINTRAVEN_ERROR_DISCONNECTED) {
            continue; // gone while we looked
        }
        copy_text(info.serial, sizeof info.serial, serial);
        if (serial_is_held(serial)) {
            info.busy = 1; // a session of this process has it
        } else if (with_parameters) {
            read_parameters(context, devices[i], serial, &info);
        }
        out->push_back(info);
    }
    libusb_free_device_list(devices, 1);
    libusb_exit(context);
    std::sort(out->begin(), out->end(),
              [](const glintraven_device_info &a, const glintraven_device_info &b) {
                  return std::strcmp(a.port_path, b.port_path) < 0;
              });
    return GLINTRAVEN_OK;
}

} // namespace glintraven_library
