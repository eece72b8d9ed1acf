#include "usbdevfs_handler.h"

// <sys/ioctl.h> first: the USBDEVFS_* request macros need it in C++.
#include <sys/ioctl.h>

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <mutex>
#include <vector>

namespace glintraven_virtual {

namespace {

constexpr guint reap_retry_ms = 1;
constexpr guint close_check_ms = 5;
constexpr uint8_t request_get_descriptor = 6;
constexpr uint8_t descriptor_type_string = 3;
constexpr uint32_t setup_packet_length = 8;
// One URB per transfer of any length, so that a packet reaches the device whole.
constexpr uint32_t usbdevfs_capabilities = USBDEVFS_CAP_NO_PACKET_SIZE_LIM;

// A reference on a GObject, released when it goes.
template <typename T> struct object_ref {
    T *object = nullptr;
    object_ref() = default;
    explicit object_ref(T *adopted) : object(adopted) {}
    object_ref(const object_ref &) = delete;
    object_ref &operator=(const object_ref &) = delete;
    object_ref(object_ref &&other) noexcept : object(other.object) { other.object = nullptr; }
    object_ref &operator=(object_ref &&other) noexcept {
        std::swap(object, other.object);
        return *this;
    }
    ~object_ref() {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};

struct urb_entry {
    object_ref<UMockdevIoctlData> urb;    // the client's struct usbdevfs_urb
    object_ref<UMockdevIoctlData> buffer; // its transfer buffer (may be empty)
    unsigned long client_address = 0;
    uint8_t endpoint = 0;
    uint32_t transfer = 0; // the model's index, for data URBs
    std::vector<uint8_t> out_data;
};

struct client_state {
    object_ref<UMockdevIoctlClient> client;
    std::list<urb_entry> in_flight; // submitted, not finished, in submission order
    std::deque<urb_entry> finished; // waiting to be reaped
};

struct handler_state {
    device_model *model;
    GMainContext *context;
    std::map<UMockdevIoctlClient *, client_state> clients;
    std::vector<GSource *> timers; // delayed reap answers
    GSource *close_check = nullptr;
};

// The model tells clients apart by this.
client_id id_of(UMockdevIoctlClient *client) {
    return static_cast<client_id>(reinterpret_cast<uintptr_t>(client));
}

// Every handler of the process, so that a close on one node is noticed before what a
// client does next on another.
std::vector<handler_state *> &live_handlers() {
    static std::vector<handler_state *> handlers;
    return handlers;
}

// umockdev answers ioctls on a thread of its own while the delayed reaps and the close
// check run on the bus thread: every entry point takes this lock, so the handlers'
// state is only ever touched by one thread at a time. Recursive, as the entry points
// call one another's helpers.
std::recursive_mutex &handler_lock() {
    static std::recursive_mutex lock;
    return lock;
}

// umockdev reports a closed node only as the client's "connected" property turning
// false (its stream closed at end of file): look for those.
void sweep_closed_clients() {
    for (handler_state *state : live_handlers()) {
        for (auto entry = state->clients.begin(); entry != state->clients.end();) {
            if (umockdev_ioctl_client_get_connected(entry->first)) {
                ++entry;
                continue;
            }
            client_id closed = id_of(entry->first);
            entry = state->clients.erase(entry);
            state->model->client_closed(closed);
        }
    }
}

struct usbdevfs_handler_instance {
    UMockdevIoctlBase parent;
    handler_state *state;
};

struct usbdevfs_handler_class {
    UMockdevIoctlBaseClass parent_class;
};

handler_state *state_of(UMockdevIoctlBase *base) {
    return reinterpret_cast<usbdevfs_handler_instance *>(base)->state;
}

template <typename T> void write_field(UMockdevIoctlData *data, size_t offset, T value) {
    umockdev_ioctl_data_update(data, offset, reinterpret_cast<guint8 *>(&value), sizeof(T));
}

void finish_urb(client_state &client, std::list<urb_entry>::iterator entry, int error,
                uint32_t actual_length, const std::vector<uint8_t> *in_data) {
    UMockdevIoctlData *urb = entry->urb.object;
    if (in_data != nullptr && !in_data->empty() && entry->buffer.object != nullptr) {
        std::vector<uint8_t> copy = *in_data;
        umockdev_ioctl_data_update(entry->buffer.object, 0, copy.data(),
                                   static_cast<gint>(copy.size()));
    }
    write_field<int>(urb, offsetof(usbdevfs_urb, status), -error);
    write_field<int>(urb, offsetof(usbdevfs_urb, actual_length), static_cast<int>(actual_length));
    client.finished.push_back(std::move(*entry));
    client.in_flight.erase(entry);
}

// Gives every URB in flight its chance: held data transfers in order (a later one never
// overtakes a held one), a reply read once the reply exists, and an end for all of them
// when the device has gone.
void service(handler_state &state, client_state &client) {
    bool vanished = state.model->is_vanished(id_of(client.client.object));
    bool data_blocked = false;
    for (auto entry = client.in_flight.begin(); entry != client.in_flight.end();) {
        auto next = std::next(entry);
        if (vanished) {
            finish_urb(client, entry, ENODEV, 0, nullptr);
        } else if (entry->endpoint == endpoint_data_out && !data_blocked) {
            int error = 0;
            const std::vector<uint8_t> &bytes = entry->out_data;
            data_state result = state.model->data_retry(
                entry->transfer, bytes.data(), static_cast<uint32_t>(bytes.size()), &error);
            if (result == data_state::taken) {
                finish_urb(client, entry, 0, static_cast<uint32_t>(bytes.size()), nullptr);
            } else if (result == data_state::failed) {
                finish_urb(client, entry, error, 0, nullptr);
            } else {
                data_blocked = true;
            }
        } else if (entry->endpoint == endpoint_reply_in) {
            auto length = static_cast<uint32_t>(
                entry->buffer.object != nullptr ? entry->buffer.object->data_len : 0);
            std::optional<urb_outcome> outcome = state.model->reply_read(length);
            if (outcome) {
                finish_urb(client, entry, outcome->error, outcome->actual_length, &outcome->data);
            }
        }
        entry = next;
    }
}

void complete(UMockdevIoctlClient *client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

// Answers a reap with the oldest finished URB; false when there is none.
bool answer_reap(client_state &client, UMockdevIoctlClient *ioctl_client) {
    if (client.finished.empty()) {
        return false;
    }
    urb_entry entry = std::move(client.finished.front());
    client.finished.pop_front();
    GError *error = nullptr;
    object_ref<UMockdevIoctlData> target(umockdev_ioctl_data_resolve(
        umockdev_ioctl_client_get_arg(ioctl_client), 0, sizeof(void *), &error));
    if (target.object == nullptr) {
        g_clear_error(&error);
        complete(ioctl_client, -1, EFAULT);
        return true;
    }
    umockdev_ioctl_data_set_ptr(target.object, 0, entry.urb.object);
    complete(ioctl_client, 0, 0);
    return true;
}

struct delayed_reap {
    UMockdevIoctlBase *handler;  // referenced
    UMockdevIoctlClient *client; // referenced
    GSource *source;
};

gboolean delayed_reap_due(gpointer data) {
    std::lock_guard<std::recursive_mutex> locked(handler_lock());
    auto *reap = static_cast<delayed_reap *>(data);
    handler_state &state = *state_of(reap->handler);
    auto found = state.clients.find(reap->client);
    if (found == state.clients.end()) {
        complete(reap->client, -1, ENODEV);
    } else {
        service(state, found->second);
        if (!answer_reap(found->second, reap->client)) {
            complete(reap->client, -1,
                     state.model->is_vanished(id_of(reap->client)) ? ENODEV : EAGAIN);
        }
    }
    std::erase(state.timers, reap->source);
    return G_SOURCE_REMOVE;
}

void free_delayed_reap(gpointer data) {
    auto *reap = static_cast<delayed_reap *>(data);
    g_object_unref(reap->client);
    g_object_unref(reap->handler);
    delete reap;
}

void reap(UMockdevIoctlBase *handler, handler_state &state, UMockdevIoctlClient *ioctl_client) {
    client_state &client = state.clients[ioctl_client];
    service(state, client);
    if (answer_reap(client, ioctl_client)) {
        return;
    }
    if (client.in_flight.empty()) {
        // Nothing could become ready: answer at once, as the kernel does.
        complete(ioctl_client, -1, state.model->is_vanished(id_of(ioctl_client)) ? ENODEV : EAGAIN);
        return;
    }
    GSource *source = g_timeout_source_new(reap_retry_ms);
    auto *pending = new delayed_reap{handler, ioctl_client, source};
    g_object_ref(handler);
    g_object_ref(ioctl_client);
    g_source_set_callback(source, delayed_reap_due, pending, free_delayed_reap);
    state.timers.push_back(source);
    // Once attached, the timer may fire and free `pending`: only `source` is used after.
    g_source_attach(source, state.context);
    g_source_unref(source);
}

void submit_control(handler_state &state, client_state &client,
                    std::list<urb_entry>::iterator entry) {
    std::vector<uint8_t> setup(setup_packet_length, 0);
    if (entry->buffer.object == nullptr ||
        entry->buffer.object->data_len < static_cast<gint>(setup_packet_length)) {
        finish_urb(client, entry, EINVAL, 0, nullptr);
        return;
    }
    std::memcpy(setup.data(), entry->buffer.object->data, setup_packet_length);
    uint8_t request_type = setup[0];
    uint8_t request = setup[1];
    uint16_t value = static_cast<uint16_t>(setup[2] | setup[3] << 8);
    uint16_t index = static_cast<uint16_t>(setup[4] | setup[5] << 8);
    uint16_t length = static_cast<uint16_t>(setup[6] | setup[7] << 8);
    if (request_type != 0x80 || request != request_get_descriptor ||
        (value >> 8) != descriptor_type_string) {
        finish_urb(client, entry, state.model->is_vanished() ? ENODEV : EPIPE, 0, nullptr);
        return;
    }
    urb_outcome outcome =
        state.model->read_string_descriptor(static_cast<uint8_t>(value & 0xFF), index, length);
    // The answer goes after the setup packet in the same buffer.
    std::vector<uint8_t> data(setup);
    data.insert(data.end(), outcome.data.begin(), outcome.data.end());
    finish_urb(client, entry, outcome.error, outcome.actual_length, &data);
}

void submit_urb(handler_state &state, UMockdevIoctlClient *ioctl_client) {
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(ioctl_client);
    GError *error = nullptr;
    object_ref<UMockdevIoctlData> urb(
        umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), &error));
    if (urb.object == nullptr) {
        g_clear_error(&error);
        complete(ioctl_client, -1, EFAULT);
        return;
    }
    usbdevfs_urb header;
    std::memcpy(&header, urb.object->data, sizeof(header));
    if (state.model->is_vanished(id_of(ioctl_client))) {
        complete(ioctl_client, -1, ENODEV);
        return;
    }
    // An interface that another client has claimed is not this one's to use.
    if (int busy = state.model->endpoint_access(header.endpoint, id_of(ioctl_client))) {
        complete(ioctl_client, -1, busy);
        return;
    }
    urb_entry entry;
    entry.client_address = urb.object->client_addr;
    entry.endpoint = header.endpoint;
    if (header.buffer_length > 0) {
        entry.buffer.object =
            umockdev_ioctl_data_resolve(urb.object, offsetof(usbdevfs_urb, buffer),
                                        static_cast<gsize>(header.buffer_length), &error);
        if (entry.buffer.object == nullptr) {
            g_clear_error(&error);
            complete(ioctl_client, -1, EFAULT);
            return;
        }
    }
    entry.urb = std::move(urb);
    client_state &client = state.clients[ioctl_client];
    client.in_flight.push_back(std::move(entry));
    auto placed = std::prev(client.in_flight.end());
    const guint8 *buffer = placed->buffer.object != nullptr ? placed->buffer.object->data : nullptr;
    auto length = static_cast<uint32_t>(header.buffer_length > 0 ? header.buffer_length : 0);

    if (header.type == USBDEVFS_URB_TYPE_CONTROL) {
        submit_control(state, client, placed);
    } else if (header.type != USBDEVFS_URB_TYPE_BULK) {
        client.in_flight.erase(placed);
        complete(ioctl_client, -1, EINVAL);
        return;
    } else if (header.endpoint == endpoint_command_out) {
        urb_outcome outcome = state.model->command_write(buffer, length);
        if (outcome.error == ENODEV) {
            client.in_flight.erase(placed);
            complete(ioctl_client, -1, ENODEV);
            return;
        }
        finish_urb(client, placed, outcome.error, outcome.actual_length, nullptr);
    } else if (header.endpoint == endpoint_reply_in) {
        service(state, client); // the reply is answered at once when it exists
    } else if (header.endpoint == endpoint_data_out) {
        placed->out_data.assign(buffer, buffer + length);
        bool behind_held = std::any_of(client.in_flight.begin(), placed, [](const urb_entry &e) {
            return e.endpoint == endpoint_data_out;
        });
        int data_error = 0;
        data_state result =
            state.model->data_submit(buffer, length, &placed->transfer, &data_error, behind_held);
        if (result == data_state::failed && data_error == ENODEV) {
            client.in_flight.erase(placed);
            complete(ioctl_client, -1, ENODEV);
            return;
        }
        if (result == data_state::taken) {
            finish_urb(client, placed, 0, length, nullptr);
        } else if (result == data_state::failed) {
            finish_urb(client, placed, data_error, 0, nullptr);
        }
    } else {
        int endpoint_error = state.model->unknown_endpoint(header.endpoint);
        client.in_flight.erase(placed);
        complete(ioctl_client, -1, endpoint_error);
        return;
    }
    complete(ioctl_client, 0, 0);
}

void discard_urb(handler_state &state, UMockdevIoctlClient *ioctl_client) {
    UMockdevIoctlData *arg = umockdev_ioctl_client_get_arg(ioctl_client);
    unsigned long address = 0;
    size_t length = arg->data_len > 0 ? static_cast<size_t>(arg->data_len) : 0;
    std::memcpy(&address, arg->data, std::min(sizeof(address), length));
    client_state &client = state.clients[ioctl_client];
    for (auto entry = client.in_flight.begin(); entry != client.in_flight.end(); ++entry) {
        if (entry->client_address == address) {
            if (entry->endpoint == endpoint_data_out) {
                state.model->data_discarded(entry->transfer);
            }
            finish_urb(client, entry, ENOENT, 0, nullptr);
            complete(ioctl_client, 0, 0);
            return;
        }
    }
    complete(ioctl_client, -1, EINVAL); // finished already, or never submitted
}

// Reads the unsigned int (or pair of them) an interface ioctl points to.
bool read_argument(UMockdevIoctlClient *ioctl_client, unsigned int *values, size_t count) {
    GError *error = nullptr;
    object_ref<UMockdevIoctlData> data(umockdev_ioctl_data_resolve(
        umockdev_ioctl_client_get_arg(ioctl_client), 0, count * sizeof(unsigned int), &error));
    if (data.object == nullptr) {
        g_clear_error(&error);
        return false;
    }
    std::memcpy(values, data.object->data, count * sizeof(unsigned int));
    return true;
}

void complete_with(UMockdevIoctlClient *ioctl_client, int error) {
    complete(ioctl_client, error == 0 ? 0 : -1, error);
}

gboolean handle_ioctl(UMockdevIoctlBase *handler, UMockdevIoctlClient *ioctl_client) {
    std::lock_guard<std::recursive_mutex> locked(handler_lock());
    sweep_closed_clients();
    handler_state &state = *state_of(handler);
    unsigned long request = umockdev_ioctl_client_get_request(ioctl_client);
    unsigned int values[2] = {0, 0};
    switch (request) {
    case USBDEVFS_SUBMITURB:
        submit_urb(state, ioctl_client);
        break;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        reap(handler, state, ioctl_client);
        break;
    case USBDEVFS_DISCARDURB:
        discard_urb(state, ioctl_client);
        break;
    case USBDEVFS_CLAIMINTERFACE:
        if (!read_argument(ioctl_client, values, 1)) {
            complete(ioctl_client, -1, EFAULT);
        } else {
            complete_with(ioctl_client,
                          state.model->claim_interface(values[0], id_of(ioctl_client)));
        }
        break;
    case USBDEVFS_RELEASEINTERFACE:
        if (!read_argument(ioctl_client, values, 1)) {
            complete(ioctl_client, -1, EFAULT);
        } else {
            complete_with(ioctl_client,
                          state.model->release_interface(values[0], id_of(ioctl_client)));
        }
        break;
    case USBDEVFS_SETINTERFACE:
        if (!read_argument(ioctl_client, values, 2)) {
            complete(ioctl_client, -1, EFAULT);
        } else {
            complete_with(ioctl_client,
                          state.model->set_interface(values[0], values[1], id_of(ioctl_client)));
        }
        break;
    case USBDEVFS_GET_CAPABILITIES: {
        GError *error = nullptr;
        object_ref<UMockdevIoctlData> data(umockdev_ioctl_data_resolve(
            umockdev_ioctl_client_get_arg(ioctl_client), 0, sizeof(uint32_t), &error));
        if (data.object == nullptr) {
            g_clear_error(&error);
            complete(ioctl_client, -1, EFAULT);
        } else {
            write_field<uint32_t>(data.object, 0, usbdevfs_capabilities);
            complete(ioctl_client, 0, 0);
        }
        break;
    }
    case USBDEVFS_CLEAR_HALT:
        complete_with(ioctl_client, state.model->is_vanished(id_of(ioctl_client)) ? ENODEV : 0);
        break;
    default:
        complete(ioctl_client, -1, state.model->is_vanished(id_of(ioctl_client)) ? ENODEV : ENOTTY);
        break;
    }
    return TRUE;
}

void client_connected(UMockdevIoctlBase *handler, UMockdevIoctlClient *ioctl_client) {
    std::lock_guard<std::recursive_mutex> locked(handler_lock());
    sweep_closed_clients();
    handler_state &state = *state_of(handler);
    g_object_ref(ioctl_client);
    state.clients[ioctl_client].client = object_ref<UMockdevIoctlClient>(ioctl_client);
    state.model->client_opened(id_of(ioctl_client));
}

gboolean close_check_due(gpointer) {
    std::lock_guard<std::recursive_mutex> locked(handler_lock());
    sweep_closed_clients();
    return G_SOURCE_CONTINUE;
}

void handler_finalize(GObject *object) {
    auto *instance = reinterpret_cast<usbdevfs_handler_instance *>(object);
    delete instance->state;
    instance->state = nullptr;
    GObjectClass *parent = G_OBJECT_CLASS(g_type_class_peek_parent(G_OBJECT_GET_CLASS(object)));
    parent->finalize(object);
}

void handler_class_init(gpointer klass, gpointer) {
    auto *base = static_cast<UMockdevIoctlBaseClass *>(klass);
    base->handle_ioctl = handle_ioctl;
    base->client_connected = client_connected;
    G_OBJECT_CLASS(klass)->finalize = handler_finalize;
}

void handler_instance_init(GTypeInstance *instance, gpointer) {
    reinterpret_cast<usbdevfs_handler_instance *>(instance)->state = nullptr;
}

GType handler_type() {
    static GType type = g_type_register_static_simple(
        UMOCKDEV_TYPE_IOCTL_BASE, "GlintravenVirtualUsbdevfsHandler",
        sizeof(usbdevfs_handler_class), handler_class_init, sizeof(usbdevfs_handler_instance),
        handler_instance_init, static_cast<GTypeFlags>(0));
    return type;
}
} // namespace

UMockdevIoctlBase *usbdevfs_handler_new(device_model *model, GMainContext *context) {
    std::lock_guard<std::recursive_mutex> locked(handler_lock());
    auto *handler = static_cast<UMockdevIoctlBase *>(g_object_new(handler_type(), nullptr));
    auto *state = new handler_state{model, context, {}, {}, g_timeout_source_new(close_check_ms)};
    reinterpret_cast<usbdevfs_handler_instance *>(handler)->state = state;
    g_source_set_callback(state->close_check, close_check_due, nullptr, nullptr);
    g_source_attach(state->close_check, context);
    live_handlers().push_back(state);
    return handler;
}

void usbdevfs_handler_shut_down(UMockdevIoctlBase *handler) {
    std::lock_guard<std::recursive_mutex> locked(handler_lock());
    handler_state &state = *state_of(handler);
    std::vector<GSource *> timers;
    timers.swap(state.timers);
    for (GSource *source : timers) {
        g_source_destroy(source); // frees its delayed_reap, dropping the references
    }
    if (state.close_check != nullptr) {
        g_source_destroy(state.close_check);
        g_source_unref(state.close_check);
        state.close_check = nullptr;
    }
    std::erase(live_handlers(), &state);
    state.clients.clear();
}

} // namespace glintraven_virtual
