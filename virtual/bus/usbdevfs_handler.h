#pragma once
// The usbdevfs side of a virtual GlintRaven: a umockdev ioctl handler (a GObject
// subclass of UMockdevIoctlBase) that answers what libusb's Linux backend asks of a
// device node (SUBMITURB, REAPURBNDELAY, DISCARDURB, CLAIMINTERFACE, RELEASEINTERFACE,
// SETINTERFACE, GET_CAPABILITIES, control transfers for string descriptors) by calling
// the device model.
//
// A URB the device cannot finish yet (a data transfer without room in the ring buffer,
// a reply read before a command) stays in flight and is looked at again on every reap;
// a discarded one comes back with -ENOENT. A reap with nothing ready is answered
// "try again" (EAGAIN) only after about 1 ms, so that a polling client does not spin.
//
// Everything here runs on the thread that iterates the bus's main context.
#include "device_model.h"

#include <glib.h>
#include <umockdev.h>

namespace glintraven_virtual {

// A new handler for one device node; the caller owns the reference. `model` and
// `context` (the main context the handler runs on) must outlive it.
UMockdevIoctlBase *usbdevfs_handler_new(device_model *model, GMainContext *context);

// Drops every URB, client and timer the handler holds. Call with the main context no
// longer iterated, before the last unref.
void usbdevfs_handler_shut_down(UMockdevIoctlBase *handler);

} // namespace glintraven_virtual
