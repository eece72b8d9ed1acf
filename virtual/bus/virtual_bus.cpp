#include "virtual_bus.h"

#include "testbed_folders.h"
#include "usb_descriptors.h"
#include "usbdevfs_handler.h"

#include <cstdio>
#include <cstdlib>
#include <glib.h>
#include <umockdev.h>

namespace glintraven_virtual {

namespace {
constexpr const char *preload_library = "libumockdev-preload.so.0";

[[noreturn]] void fail(const char *what, GError *error) {
    std::fprintf(stderr, "virtual bus: %s: %s\n", what, error != nullptr ? error->message : "?");
    std::abort();
}

std::string device_text(const device_config &config, size_t index) {
    unsigned devnum = static_cast<unsigned>(index + 2);
    char node[32];
    std::snprintf(node, sizeof node, "bus/usb/001/%03u", devnum);
    std::string text;
    text += "P: /devices/usb1/1-" + std::to_string(index + 1) + "\n";
    text += std::string("N: ") + node + "\n";
    text += std::string("E: DEVNAME=/dev/") + node + "\n";
    text += "E: DEVTYPE=usb_device\n";
    text += "E: SUBSYSTEM=usb\n";
    text += "E: BUSNUM=001\n";
    char devnum_text[8];
    std::snprintf(devnum_text, sizeof devnum_text, "%03u", devnum);
    text += std::string("E: DEVNUM=") + devnum_text + "\n";
    text += "A: busnum=1\n";
    text += "A: devnum=" + std::to_string(devnum) + "\n";
    text += "A: speed=480\n";
    text += "A: bConfigurationValue=1\n";
    text += "A: serial=" + config.serial + "\n";
    text += "H: descriptors=" + hex_of(usb_descriptor_bytes(config.vendor_id, config.product_id)) +
            "\n";
    return text;
}
} // namespace

struct virtual_bus::impl {
    GMainContext *context = nullptr;
    GMainLoop *loop = nullptr;
    UMockdevTestbed *testbed = nullptr;
    std::vector<UMockdevIoctlBase *> handlers;
    std::thread thread;
};

virtual_bus::virtual_bus(std::vector<device_config> devices)
    : impl_(std::make_unique<impl>()), epoch_(clock_type::now()) {
    impl_->context = g_main_context_new();
    // The testbed's sockets attach to the thread-default context of the thread that
    // sets them up; the bus thread then iterates that context.
    g_main_context_push_thread_default(impl_->context);
    remove_stale_testbed_folders(g_get_tmp_dir());
    impl_->testbed = umockdev_testbed_new();
    gchar *root = umockdev_testbed_get_root_dir(impl_->testbed);
    root_dir_ = root;
    g_free(root);
    mark_testbed_folder(root_dir_);
    for (size_t i = 0; i < devices.size(); ++i) {
        models_.push_back(std::make_unique<device_model>(devices[i], epoch_));
        GError *error = nullptr;
        if (!umockdev_testbed_add_from_string(impl_->testbed, device_text(devices[i], i).c_str(),
                                              &error)) {
            fail("adding a device", error);
        }
        char node[32];
        std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03u", static_cast<unsigned>(i + 2));
        UMockdevIoctlBase *handler = usbdevfs_handler_new(models_.back().get(), impl_->context);
        if (!umockdev_testbed_attach_ioctl(impl_->testbed, node, handler, &error)) {
            fail("attaching the ioctl handler", error);
        }
        impl_->handlers.push_back(handler);
    }
    g_main_context_pop_thread_default(impl_->context);

    impl_->loop = g_main_loop_new(impl_->context, FALSE);
    impl_->thread = std::thread([context = impl_->context, loop = impl_->loop] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
}

virtual_bus::~virtual_bus() {
    // Quit from inside the loop: a quit before the thread has entered g_main_loop_run
    // would be lost, and the loop would run forever.
    GSource *quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop *>(loop));
            return G_SOURCE_REMOVE;
        },
        impl_->loop, nullptr);
    g_source_attach(quit, impl_->context);
    g_source_unref(quit);
    impl_->thread.join();
    g_main_context_push_thread_default(impl_->context);
    for (UMockdevIoctlBase *handler : impl_->handlers) {
        usbdevfs_handler_shut_down(handler);
    }
    g_object_unref(impl_->testbed); // removes the testbed's directory
    for (UMockdevIoctlBase *handler : impl_->handlers) {
        g_object_unref(handler);
    }
    // Let the sources that the testbed's end left behind go before the context does.
    while (g_main_context_iteration(impl_->context, FALSE)) {
    }
    g_main_context_pop_thread_default(impl_->context);
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

std::vector<std::string> virtual_bus::child_environment() const {
    std::string preload = preload_library;
    if (const char *existing = std::getenv("LD_PRELOAD"); existing != nullptr && *existing) {
        preload = preload + ":" + existing;
    }
    std::vector<std::string> environment = {"LD_PRELOAD=" + preload, "UMOCKDEV_DIR=" + root_dir_};
    // A program built with AddressSanitizer refuses to start behind the preload unless
    // told not to check the library order.
    std::string asan = "verify_asan_link_order=0";
    if (const char *existing = std::getenv("ASAN_OPTIONS"); existing != nullptr && *existing) {
        asan = std::string(existing) + ":" + asan;
    }
    environment.push_back("ASAN_OPTIONS=" + asan);
    return environment;
}

int64_t virtual_bus::now_ns() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock_type::now() - epoch_).count();
}

} // namespace glintraven_virtual
