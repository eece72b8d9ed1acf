/* A circle in pull mode: the library asks for points whenever the device needs them, and
 * the fill function carries on round the circle from where it stopped. Meanwhile the
 * program waits for a line on standard input (Enter, or the input's end: plain C99 has no
 * sleep, and reading blocks without using the processor, so it runs on any platform).
 *
 *   pull_circle                (until Enter)
 *   sleep 5 | pull_circle      (for five seconds)
 */
#include <glintraven/glintraven.h>

#include <math.h>
#include <stdio.h>

#define CIRCLE_POINTS 600 /* one turn: 20 ms at 30000 points per second */

struct circle {
    unsigned long next; /* the next point's number */
};

static size_t fill_circle(void *user, glintraven_point_f *points, size_t min, size_t max) {
    struct circle *circle = user;
    (void)max;
    for (size_t i = 0; i < min; ++i) {
        double angle =
            2 * 3.14159265358979323846 * (double)(circle->next++ % CIRCLE_POINTS) / CIRCLE_POINTS;
        points[i].x = (float)(0.6 * cos(angle));
        points[i].y = (float)(0.6 * sin(angle));
        points[i].a = 1;
        points[i].b = 0;
        points[i].c = 1;
        points[i].d = 0;
    }
    return min;
}

int main(void) {
    struct circle circle = {0};
    glintraven_session *session = NULL;
    int result = glintraven_open(NULL, NULL, &session);
    if (result != GLINTRAVEN_OK) {
        fprintf(stderr, "pull_circle: %s\n", glintraven_strerror(result));
        return 1;
    }
    result = glintraven_set_fill_f(session, fill_circle, &circle);
    if (result == GLINTRAVEN_OK) {
        result = glintraven_arm(session, 1);
    }
    glintraven_status status;
    status.struct_size = sizeof status;
    if (result == GLINTRAVEN_OK) {
        int c;
        do {
            c = getchar();
        } while (c != '\n' && c != EOF);
        /* A failure on the session's own thread (the device gone for good) is in the status. */
        result = glintraven_get_status(session, &status);
        if (result == GLINTRAVEN_OK && status.last_error != GLINTRAVEN_OK) {
            result = status.last_error;
        }
    }
    glintraven_get_status(session, &status);
    printf("points played %llu, underruns %llu\n", (unsigned long long)status.points_played,
           (unsigned long long)status.underruns);
    int closed = glintraven_close(session);
    if (result != GLINTRAVEN_OK || closed != GLINTRAVEN_OK) {
        fprintf(stderr, "pull_circle: %s\n",
                glintraven_strerror(result != GLINTRAVEN_OK ? result : closed));
        return 1;
    }
    return 0;
}
