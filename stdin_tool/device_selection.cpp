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

namespace {
enum class walk_purpose { listing, selection };

// The one walk over the device list, shared by the listing and the selection: each
// GlintRaven, in list order, is opened and its serial read into `serial_buffer`. The
// listing prints and closes every one; the selection keeps the first whose serial
// matches `wanted` (any, when null) and closes the others. The walk stops at the first
// device it cannot read. Returns whether it got through the list without a failure;
// *selected is the device kept open, or null.
bool walk_glintravens(walk_purpose purpose, const char *wanted,
                      char (&serial_buffer)[glintraven_serialnum_len],
                      libusb_device_handle **selected) {
    *selected = nullptr;
    libusb_device **list = nullptr;
    ssize_t count = libusb_get_device_list(nullptr, &list);
    if (count < 0) {
        std::fprintf(stderr, "Error encountered acquiring device list: %d\n",
                     static_cast<int>(count));
        return false;
    }
    if (purpose == walk_purpose::listing) {
        std::printf("Connected GlintRaven units:\n");
    }
    bool walked = true;
    for (ssize_t i = 0; i < count && *selected == nullptr; ++i) {
        libusb_device_descriptor descriptor;
        int result = libusb_get_device_descriptor(list[i], &descriptor);
        if (result < 0) {
            std::fprintf(stderr, "Error obtaining device descriptor: %d\n", result);
            walked = false;
            break;
        }
        if (!is_glintraven(descriptor)) {
            continue;
        }
        libusb_device_handle *devh = nullptr;
        if (libusb_open(list[i], &devh) < 0) {
            std::fprintf(stderr, "Error opening USB device\n");
            walked = false;
            break;
        }
        result = read_serial(devh, descriptor, serial_buffer);
        if (result < 0) {
            std::fprintf(stderr, "Error obtaining iSerialNumber: %d\n", result);
            libusb_close(devh);
            walked = false;
            break;
        }
        if (purpose == walk_purpose::listing) {
            std::printf("\tiSerialNumber: %s\n", serial_buffer);
        } else if (wanted == nullptr ||
                   std::strncmp(serial_buffer, wanted, glintraven_serialnum_len) == 0) {
            std::printf("iSerialNumber: %s\n", serial_buffer);
            *selected = devh;
            continue;
        }
        libusb_close(devh);
    }
    libusb_free_device_list(list, 1);
    return walked;
}
} // namespace

bool print_glintravens() {
    char serial[glintraven_serialnum_len] = {};
    libusb_device_handle *none = nullptr;
    return walk_glintravens(walk_purpose::listing, nullptr, serial, &none);
}

bool open_glintraven(const char *serial) {
    libusb_device_handle *selected = nullptr;
    walk_glintravens(walk_purpose::selection, serial, glintraven_serialnum, &selected);
    if (selected == nullptr) {
        return false;
    }
    gr_devh = selected;
    return true;
}
