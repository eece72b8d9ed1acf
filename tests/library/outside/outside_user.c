/* Lists the GlintRavens, plays a small triangle once on the first and prints what the
 * library reports: the program that the outside-project tests build against the installed
 * library, with CMake and with pkg-config. */
#include <glintraven/glintraven.h>

#include <stdio.h>
#include <time.h>

int main(void) {
    glintraven_device_info devices[8];
    devices[0].struct_size = sizeof devices[0];
    size_t count = 0;
    int result = glintraven_list(devices, 8, &count);
    printf("version %s list %d count %zu\n", glintraven_version(), result, count);
    if (result != GLINTRAVEN_OK || count == 0) {
        return 1;
    }
    printf("first %s firmware %u.%u\n", devices[0].serial, devices[0].firmware_major,
           devices[0].firmware_minor);
    glintraven_session *session = NULL;
    result = glintraven_open(devices[0].serial, NULL, &session);
    if (result != GLINTRAVEN_OK) {
        printf("open: %s\n", glintraven_last_error_text(NULL));
        return 1;
    }
    glintraven_point triangle[3] = {
        {100, 100, 4095, 0, 1, 0}, {3000, 100, 4095, 0, 1, 0}, {1550, 3000, 4095, 0, 1, 0}};
    int submitted = glintraven_submit_frame(session, triangle, 3, GLINTRAVEN_FRAME_ONCE);
    int armed = glintraven_arm(session, 1);
    struct timespec pause = {0, 100000000L};
    nanosleep(&pause, NULL);
    glintraven_status status;
    status.struct_size = sizeof status;
    glintraven_get_status(session, &status);
    printf("submit %d arm %d frames %llu\n", submitted, armed,
           (unsigned long long)status.frames_played);
    printf("close %d\n", glintraven_close(session));
    return 0;
}
