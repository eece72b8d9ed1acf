/* A C program built as one of another version of the header would be: its structs shorter
 * than the library's (the status as 0.1 had it, before target_latency_ms) or longer (a later
 * version's, with fields the library does not know), each followed by canary bytes. Run on
 * the virtual bus with two devices, it prints "NAME VALUE" lines: the calls' results, what
 * they wrote, and whether any byte past the caller's struct_size changed. */
#include "glintraven/glintraven.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

#define CANARY 0xA5

/* The status of 0.1: struct_size and the fields before target_latency_ms. */
typedef struct {
    size_t struct_size;
    int state;
    uint32_t rate;
    uint32_t buffer_fill;
    uint64_t points_submitted;
    uint64_t points_played;
    uint64_t underruns;
    uint64_t drains;
    uint64_t frames_played;
    uint64_t frames_dropped;
    double latency_ms;
    uint64_t reconnects;
    int last_error;
} status_0_1;

/* A later version's structs: today's and fields after them. */
typedef struct {
    glintraven_status now;
    uint64_t later[4];
} status_later;
typedef struct {
    glintraven_device_info now;
    uint64_t later[3];
} info_later;
typedef struct {
    glintraven_options now;
    void *later[2];
} options_later;

static int untouched(const void *bytes, size_t count) {
    const unsigned char *b = (const unsigned char *)bytes;
    for (size_t i = 0; i < count; ++i) {
        if (b[i] != CANARY) {
            return 0;
        }
    }
    return 1;
}

static void say(const char *name, long long value) {
    printf("%s %lld\n", name, value);
}

int main(void) {
    /* A later program's options: the library sets its own fields and no more. */
    options_later options;
    memset(&options, CANARY, sizeof options);
    glintraven_options_init_sized(&options.now, sizeof options);
    say("options_size_kept", options.now.struct_size == sizeof options);
    say("options_later_untouched", untouched(options.later, sizeof options.later));
    say("options_latency", options.now.latency_ms);

    /* The list at a later program's stride: each entry at its place, its tail untouched. */
    info_later listed[3];
    memset(listed, CANARY, sizeof listed);
    listed[0].now.struct_size = sizeof listed[0];
    size_t count = 0;
    say("list", glintraven_list(&listed[0].now, 2, &count));
    say("list_count", (long long)count);
    for (size_t i = 0; i < 2; ++i) {
        printf("listed %s %zu %d\n", listed[i].now.serial, listed[i].now.struct_size,
               untouched(listed[i].later, sizeof listed[i].later));
    }
    say("list_past_capacity_untouched", untouched(&listed[2], sizeof listed[2]));
    /* An unset stride (garbage) is refused before anything is written. */
    listed[0].now.struct_size = (size_t)1 << 40;
    say("list_wild_stride", glintraven_list(&listed[0].now, 2, &count));

    glintraven_session *session = NULL;
    say("open", glintraven_open(NULL, &options.now, &session));
    if (session == NULL) {
        return 1;
    }

    /* The status of 0.1, a canary behind it. */
    struct {
        status_0_1 status;
        unsigned char canary[32];
    } old;
    memset(&old, CANARY, sizeof old);
    old.status.struct_size = sizeof old.status;
    say("status_0_1", glintraven_get_status(session, (glintraven_status *)&old.status));
    say("status_0_1_state", old.status.state);
    say("status_0_1_rate", old.status.rate);
    say("status_0_1_size_kept", old.status.struct_size == sizeof old.status);
    say("status_0_1_canary_untouched", untouched(old.canary, sizeof old.canary));

    status_later later;
    memset(&later, CANARY, sizeof later);
    later.now.struct_size = sizeof later;
    say("status_later", glintraven_get_status(session, &later.now));
    say("status_later_target_us", (long long)(later.now.target_latency_ms * 1000));
    say("status_later_untouched", untouched(later.later, sizeof later.later));

    /* Too short for the fields of 0.1: refused, nothing written. */
    status_0_1 short_status;
    memset(&short_status, CANARY, sizeof short_status);
    short_status.struct_size = offsetof(status_0_1, last_error);
    say("status_short", glintraven_get_status(session, (glintraven_status *)&short_status));
    say("status_short_untouched", untouched((const unsigned char *)&short_status + sizeof(size_t),
                                            sizeof short_status - sizeof(size_t)));

    info_later info;
    memset(&info, CANARY, sizeof info);
    info.now.struct_size = sizeof info;
    say("info", glintraven_get_info(session, &info.now));
    say("info_rate", info.now.max_rate);
    say("info_later_untouched", untouched(info.later, sizeof info.later));

    say("close", glintraven_close(session));
    return 0;
}
