// The C interface of the library.
#include "glintraven/glintraven.h"

extern "C" {

const char *glintraven_strerror(int code) {
    switch (code) {
    case GLINTRAVEN_OK:
        return "Success.";
    case GLINTRAVEN_ERROR_NO_DEVICE:
        return "No GlintRaven with that serial number is attached.";
    case GLINTRAVEN_ERROR_ACCESS:
        return "The GlintRaven may not be opened (check the device node's permissions).";
    case GLINTRAVEN_ERROR_BUSY:
        return "Another process holds the GlintRaven.";
    case GLINTRAVEN_ERROR_DISCONNECTED:
        return "The GlintRaven was disconnected.";
    case GLINTRAVEN_ERROR_TIMEOUT:
        return "The GlintRaven did not answer in time.";
    case GLINTRAVEN_ERROR_FIRMWARE:
        return "The GlintRaven's firmware is not version 2.3; please upgrade it.";
    case GLINTRAVEN_ERROR_PACKET_SIZE:
        return "The GlintRaven reported a packet size that cannot be used.";
    case GLINTRAVEN_ERROR_INVALID_ARGUMENT:
        return "An argument is invalid or out of its bounds.";
    case GLINTRAVEN_ERROR_NO_MEMORY:
        return "Out of memory.";
    case GLINTRAVEN_ERROR_IO:
        return "A USB transfer to the GlintRaven failed.";
    case GLINTRAVEN_ERROR_PROFILE:
        return "The projector profile cannot be read or is invalid.";
    case GLINTRAVEN_ERROR_WRONG_MODE:
        return "The call does not fit the session's mode (frames or fill).";
    case GLINTRAVEN_ERROR_CLOSED:
        return "The session is closing.";
    default:
        return "Unknown error code.";
    }
}

const char *glintraven_version(void) {
    return GLINTRAVEN_VERSION_STRING;
}

void glintraven_options_init(glintraven_options *options) {
    if (options == nullptr) {
        return;
    }
    options->rate = 30000;
    options->latency_ms = 20;
    options->reconnect = 1;
    options->profile = nullptr;
}

} // extern "C"
