/* A square spinning in the middle of the field, in frame mode: a new frame every 20 ms,
 * each one taking over when the one before has ended.
 *
 *   spinning_square [SECONDS]      (default 5; 0 plays until killed)
 */
#include <glintraven/glintraven.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#define SIDE_POINTS 50 /* points along each side; the corners get no extra dwell */

static void sleep_ms(long ms) {
    struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&pause, NULL);
}

int main(int argc, char **argv) {
    double seconds = argc > 1 ? atof(argv[1]) : 5;
    glintraven_session *session = NULL;
    int result = glintraven_open(NULL, NULL, &session);
    if (result != GLINTRAVEN_OK) {
        fprintf(stderr, "spinning_square: %s\n", glintraven_strerror(result));
        return 1;
    }
    result = glintraven_arm(session, 1);
    glintraven_point_f frame[4 * SIDE_POINTS];
    const float corners[5][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
    for (long step = 0; result == GLINTRAVEN_OK && (seconds <= 0 || (double)step * 0.02 < seconds);
         ++step) {
        double angle = (double)step * 0.05;
        for (int side = 0; side < 4; ++side) {
            for (int i = 0; i < SIDE_POINTS; ++i) {
                float t = (float)i / SIDE_POINTS;
                float u = corners[side][0] + t * (corners[side + 1][0] - corners[side][0]);
                float v = corners[side][1] + t * (corners[side + 1][1] - corners[side][1]);
                glintraven_point_f *p = &frame[side * SIDE_POINTS + i];
                p->x = (float)(0.5 * (u * cos(angle) - v * sin(angle)));
                p->y = (float)(0.5 * (u * sin(angle) + v * cos(angle)));
                p->a = 1;
                p->b = 0;
                p->c = 1;
                p->d = 0;
            }
        }
        result = glintraven_submit_frame_f(session, frame, 4 * SIDE_POINTS, 0);
        sleep_ms(20);
    }
    glintraven_status status;
    status.struct_size = sizeof status;
    glintraven_get_status(session, &status);
    printf("frames played %llu, dropped %llu, underruns %llu\n",
           (unsigned long long)status.frames_played, (unsigned long long)status.frames_dropped,
           (unsigned long long)status.underruns);
    int closed = glintraven_close(session);
    if (result != GLINTRAVEN_OK || closed != GLINTRAVEN_OK) {
        fprintf(stderr, "spinning_square: %s\n",
                glintraven_strerror(result != GLINTRAVEN_OK ? result : closed));
        return 1;
    }
    return 0;
}
