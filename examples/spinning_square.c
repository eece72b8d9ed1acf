/* A square spinning in the middle of the field, in frame mode: a new frame as soon as the
 * one before has started playing (glintraven_wait_frame waits for that, without keeping a
 * core busy), each one taking over when that one has ended, turned by the time played (the
 * device's points played at its rate are the clock). Plain C99 and the library alone, so it
 * runs on any platform.
 *
 *   spinning_square [SECONDS]      (default 5; 0 plays until killed)
 */
#include <glintraven/glintraven.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#define SIDE_POINTS 50 /* points along each side; the corners get no extra dwell */

/* Waits until the frame submitted last has started (at most a second: a frame of these
 * plays for a few ms); its status, or an error. */
static int wait_for_start(glintraven_session *session, glintraven_status *status) {
    int result = glintraven_wait_frame(session, 1000);
    if (result == GLINTRAVEN_OK) {
        result = glintraven_get_status(session, status);
    }
    if (result == GLINTRAVEN_OK && status->last_error != GLINTRAVEN_OK) {
        result = status->last_error;
    }
    return result;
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
    glintraven_status status;
    status.struct_size = sizeof status;
    status.frames_played = 0;
    status.points_played = 0;
    status.rate = 1;
    glintraven_point_f frame[4 * SIDE_POINTS];
    const float corners[5][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {-1, -1}};
    double played = 0; /* seconds */
    while (result == GLINTRAVEN_OK && (seconds <= 0 || played < seconds)) {
        double angle = played * 2.5; /* radians: a turn in about 2.5 s */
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
        if (result == GLINTRAVEN_OK) {
            result = wait_for_start(session, &status);
            played = (double)status.points_played / (status.rate > 0 ? status.rate : 1);
        }
    }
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
