// The harness's reading of libusb's log in a program's standard error: the informational
// lines go, a warning or an error stays unless the test names it.
#include "virtual_harness.h"

#include <gtest/gtest.h>

namespace {
using glintraven_virtual::without_libusb_log;

const std::string info = "libusb: info [op_init] found usbfs at /dev/bus/usb\n";
const std::string warning = "libusb: warning [read_sysfs_attr] attribute busnum doesn't end\n";
const std::string error = "libusb: error [submit_bulk_transfer] submiturb failed, errno=19\n";

TEST(libusb_log, information_goes_warnings_and_errors_stay_unless_expected) {
    const std::string own = "Error sending sample packet: LIBUSB_ERROR_NO_DEVICE\n";
    const std::string text = info + own + warning + error + "libusb: the program's own words\n";

    EXPECT_EQ(without_libusb_log(text),
              own + warning + error + "libusb: the program's own words\n");
    EXPECT_EQ(without_libusb_log(text, {"[submit_bulk_transfer]"}),
              own + warning + "libusb: the program's own words\n");
    // A name matches only libusb's lines, never the program's own.
    EXPECT_EQ(without_libusb_log(text, {"LIBUSB_ERROR_NO_DEVICE", "[read_sysfs_attr]"}),
              own + error + "libusb: the program's own words\n");
    // The last line may lack its newline.
    EXPECT_EQ(without_libusb_log(own + info.substr(0, info.size() - 1)), own);
}

} // namespace
