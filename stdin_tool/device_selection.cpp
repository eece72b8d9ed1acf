#include "device_selection.h"

#include "frontend_state.h"
#include "glintraven_lib.h"

#include <cstring>

void print_help(const char *program_name, FILE *stream) {
    std::fprintf(stream, "%s [OPTION]\n", program_name);
    std::fprintf(stream, "\t-h");
    std::fprintf(stream, "\tPrint this help text\n");
    std::fprintf(stream, "\t-l");
    std::fprintf(stream, "\tLists all connected GlintRavens\n");
    std::fprintf(stream, "\t-s <GlintRaven Serial Number>\n");
    std::fprintf(stream, "\t\tConnect to a specific GlintRaven\n");
}

namespace {
bool is_glintraven(const libusb_device_descriptor &descriptor) {
    return descriptor.idVendor == glintraven_vendor_id &&
           descriptor.idProduct == glintraven_product_id;
}

int read_serial(libusb_device_handle *devh, const libusb_device_descriptor &descriptor,
                char (&serial)[glintraven_serialnum_len]) {
    return libusb_get_string_descriptor_ascii(devh, descriptor.iSerialNumber,
                                              reinterpret_cast<unsigned char *>(serial),
                                              glintraven_serialnum_len);
}
} // namespace

bool print_glintravens() {
    libusb_device **list = nullptr;
    ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        std::fprintf(stderr, "Error encountered acquiring device list: %d\n",
                     static_cast<int>(count));
        return false;
    }
    std::printf("Connected GlintRaven units:\n");
    bool listed = true;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        int result = libusb_get_device_descriptor(list[i], &descriptor);
        if (result < 0) {
            std::fprintf(stderr, "Error obtaining device descriptor: %d\n", result);
            listed = false;
            break;
        }
        if (!is_glintraven(descriptor)) {
            continue;
        }
        libusb_device_handle *devh = nullptr;
        if (libusb_open(list[i], &devh) < 0) {
            std::fprintf(stderr, "Error opening USB device\n");
            listed = false;
            break;
        }
        char serial[glintraven_serialnum_len] = {};
        result = read_serial(devh, descriptor, serial);
        if (result < 0) {
            std::fprintf(stderr, "Error obtaining iSerialNumber: %d\n", result);
            libusb_close(devh);
            listed = false;
            break;
        }
        std::printf("\tiSerialNumber: %s\n", serial);
        libusb_close(devh);
    }
    libusb_free_device_list(list, 1);
    return listed;
}

bool open_glintraven(const char *serial) {
    libusb_device **list = nullptr;
    ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        std::fprintf(stderr, "Error encountered acquiring device list: %d\n",
                     static_cast<int>(count));
        return false;
    }
    libusb_device_handle *selected = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor;
        int result = libusb_get_device_descriptor(list[i], &descriptor);
        if (result < 0) {
            std::fprintf(stderr, "Error obtaining device descriptor: %d\n", result);
            break;
        }
        if (!is_glintraven(descriptor)) {
            continue;
        }
        libusb_device_handle *devh = nullptr;
        if (libusb_open(list[i], &devh) < 0) {
            std::fprintf(stderr, "Error opening USB device\n");
            break;
        }
        result = read_serial(devh, descriptor, glintraven_serialnum);
        if (result < 0) {
            std::fprintf(stderr, "Error obtaining iSerialNumber: %d\n", result);
            libusb_close(devh);
            break;
        }
        if (serial == nullptr ||
            std::strncmp(glintraven_serialnum, serial, glintraven_serialnum_len) == 0) {
            std::printf("iSerialNumber: %s\n", glintraven_serialnum);
            selected = devh;
            break;
        }
        libusb_close(devh);
    }
    libusb_free_device_list(list, 1);
    if (selected == nullptr) {
        return false;
    }
    gr_devh = selected;
    return true;
}
