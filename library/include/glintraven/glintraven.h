#ifndef GLINTRAVEN_GLINTRAVEN_H
#define GLINTRAVEN_GLINTRAVEN_H
/*
 * libglintraven: streams points to GlintRaven laser DACs over USB.
 *
 * A session drives one device from a thread of its own. Points reach it in one of two
 * ways: frames (glintraven_submit_frame), which repeat until a newer one takes over at
 * the end of the playing one, or a fill function (glintraven_set_fill) that the session
 * calls whenever the device needs points. A session opens disarmed: nothing lit plays and
 * no fill is called until glintraven_arm(s, 1).
 *
 * Latency: the session keeps the device's ring buffer at the target latency's worth of
 * points (options.latency_ms at the point rate, never less than two bulk packets, which
 * a shorter target could not keep fed, and never more than the ring buffer), not full;
 * status.target_latency_ms is the target in force. A submitted frame therefore starts playing
 * within the rest of the playing frame plus about the target latency; a fill's points play about
 * the target latency after the call.
 *
 * Every call returns 0 (GLINTRAVEN_OK) or a negative glintraven_error, except where said;
 * glintraven_last_error_text says what went wrong (which argument, which point and field).
 * Every USB transfer has a time limit: a device that stops answering gives
 * GLINTRAVEN_ERROR_TIMEOUT within 1 s, and so does every call that waits for the device
 * (glintraven_close, which always frees the session, aside): one whose request the
 * session's thread has not begun within that time is dropped, one it has begun goes on
 * (a disarm still ends dark; an arm ends disarmed, never lit) and status tells its outcome. The
 * session's own threads block every signal; a call never holds a signal of the caller's past its
 * own transfer.
 *
 * Thread safety: the calls on one session or group may be made from any thread, one at a
 * time or concurrently.
 *
 * Callbacks: a fill function runs on the session's thread. From inside one, no call waits
 * for a session's thread: glintraven_arm, glintraven_set_rate, glintraven_set_fill(_f),
 * glintraven_submit_frame(_f), glintraven_get_status and glintraven_(group_)wait_frame(s)
 * return at once, and what they change takes effect once the fill has returned (a fill set
 * there is called from the next call on; of several arms and disarms, or of several rates, given
 * from fills before the session takes them up, the last counts; status shows the state before the
 * change); glintraven_close and glintraven_group_close return GLINTRAVEN_ERROR_WRONG_MODE at once
 * and close nothing.
 * exit() from inside a fill closes every open session as a normal exit does.
 *
 * Room to grow: glintraven_options, glintraven_status and glintraven_device_info begin with
 * struct_size, the caller's sizeof of the struct (glintraven_options_init sets it; set it
 * before glintraven_list, a status or an info call). A later version adds fields at the end
 * only; the library reads and writes no byte beyond struct_size, so a program built against
 * an older header keeps working. A size below the fields of 0.1 (the struct_size field and
 * the fields marked "since 0.1") is GLINTRAVEN_ERROR_INVALID_ARGUMENT.
 *
 * The header compiles as C99 and as C++.
 */
#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(GLINTRAVEN_SHARED)
#if defined(GLINTRAVEN_BUILDING)
#define GLINTRAVEN_API __declspec(dllexport)
#else
#define GLINTRAVEN_API __declspec(dllimport)
#endif
#elif defined(__GNUC__) && !defined(_WIN32)
#define GLINTRAVEN_API __attribute__((visibility("default")))
#else
#define GLINTRAVEN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this header; glintraven_version() gives the library's. */
#define GLINTRAVEN_VERSION_MAJOR 1
#define GLINTRAVEN_VERSION_MINOR 0
#define GLINTRAVEN_VERSION_PATCH 0
#define GLINTRAVEN_VERSION_STRING "1.0.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in the preprocessor. */
#define GLINTRAVEN_VERSION_NUMBER                                                                  \
    (GLINTRAVEN_VERSION_MAJOR * 10000 + GLINTRAVEN_VERSION_MINOR * 100 + GLINTRAVEN_VERSION_PATCH)

/* The error codes: every call returns 0 or one of these. */
typedef enum glintraven_error {
    GLINTRAVEN_OK = 0,
    GLINTRAVEN_ERROR_NO_DEVICE = -1,        /* no GlintRaven (with the serial asked for) */
    GLINTRAVEN_ERROR_ACCESS = -2,           /* the device node may not be opened */
    GLINTRAVEN_ERROR_BUSY = -3,             /* another process or session holds it */
    GLINTRAVEN_ERROR_DISCONNECTED = -4,     /* the device is gone and reconnect is off */
    GLINTRAVEN_ERROR_TIMEOUT = -5,          /* the device did not answer within its limit */
    GLINTRAVEN_ERROR_FIRMWARE = -6,         /* firmware other than 2.3 */
    GLINTRAVEN_ERROR_PACKET_SIZE = -7,      /* the device reported an unusable packet size */
    GLINTRAVEN_ERROR_INVALID_ARGUMENT = -8, /* a null pointer, a value out of its bounds */
    GLINTRAVEN_ERROR_NO_MEMORY = -9,
    GLINTRAVEN_ERROR_IO = -10,         /* any other USB failure, or a refused command */
    GLINTRAVEN_ERROR_PROFILE = -11,    /* the profile cannot be read or is invalid */
    GLINTRAVEN_ERROR_WRONG_MODE = -12, /* a frame call in pull mode, or the reverse;
                                          a close from inside a fill */
    GLINTRAVEN_ERROR_CLOSED = -13      /* the session is closing */
} glintraven_error;

/* A sentence naming the error `code` (a glintraven_error); never NULL, also for unknown
 * codes. The string is static. */
GLINTRAVEN_API const char *glintraven_strerror(int code);

/* The library's version as "MAJOR.MINOR.PATCH" (static). */
GLINTRAVEN_API const char *glintraven_version(void);

/* One point: x, y the beam's position; a (12 bits) and b (16 bits) the two output values
 * (what they drive, colour or brightness, is the projector's wiring); c, d two on/off
 * flags. Bounds (the device's converter maximum dac_max): x, y at most dac_max; a at most
 * min(dac_max, 4095); b at most min(dac_max, 65535); c, d 0 or 1. A point out of bounds is
 * refused (GLINTRAVEN_ERROR_INVALID_ARGUMENT), never wrapped. A point is lit when any of
 * a, b, c, d is nonzero, and blanked when all four are 0. */
typedef struct glintraven_point {
    uint16_t x, y, a, b;
    uint8_t c, d;
} glintraven_point;

/* One point in the normalised field: x, y in -1..1 (right and up), mapped onto 0..dac_max;
 * a, b in 0..1, mapped onto 0..their bounds; c, d 0 or 1. Each value is rounded to the
 * nearest device value. Values outside those ranges (and NaN) are refused. */
typedef struct glintraven_point_f {
    float x, y, a, b;
    uint8_t c, d;
} glintraven_point_f;

#define GLINTRAVEN_SERIAL_LENGTH 64
#define GLINTRAVEN_PATH_LENGTH 32

/* An attached device as glintraven_list finds it. Unknown fields are 0. */
typedef struct glintraven_device_info {
    size_t struct_size; /* the caller's sizeof(glintraven_device_info) */
    /* since 0.1: */
    char serial[GLINTRAVEN_SERIAL_LENGTH];  /* NUL-terminated */
    uint8_t bus;                            /* USB bus number */
    char port_path[GLINTRAVEN_PATH_LENGTH]; /* "BUS-PORT.PORT...", NUL-terminated */
    int busy;                               /* 1: another process or a session of this
                                               one holds it; the fields below are then
                                               unknown */
    uint32_t firmware_major, firmware_minor;
    uint32_t dac_max;          /* converter maximum */
    uint32_t ring_buffer_size; /* in points */
    uint32_t max_rate;         /* highest point rate, points per second */
    uint32_t packet_size;      /* points per bulk packet */
} glintraven_device_info;

/* Lists the attached GlintRavens into out[0 .. capacity-1], in the order of their port
 * paths, and sets *count to the number attached (which may exceed capacity: call again with
 * more room). out[0].struct_size is the array's stride (at most 65536): set it, and each
 * entry's is set to it. out may be NULL when capacity is 0. Opens each device briefly to
 * read its parameters. */
GLINTRAVEN_API int glintraven_list(glintraven_device_info *out, size_t capacity, size_t *count);

/* The bounds of the settings and of a frame. A rate is GLINTRAVEN_MIN_RATE up to the
 * device's max_rate (glintraven_device_info). */
#define GLINTRAVEN_MIN_LATENCY_MS 1u
#define GLINTRAVEN_MAX_LATENCY_MS 1000u
#define GLINTRAVEN_MIN_RATE 1u
#define GLINTRAVEN_MAX_FRAME_POINTS 1000000u
#define GLINTRAVEN_MAX_GROUP_DEVICES 16u

/* What changed, for options.on_event(user, device, event, error): `device` is the index of
 * the device in a group (0 for a session), `error` the code of GLINTRAVEN_EVENT_ERROR (0 for
 * the others). Events come in the order they happened, on the session's thread, between its
 * transfers (never inside a fill); the callback may make the calls a fill may (see
 * Callbacks): none of them waits for a session's thread, and glintraven_close from it is
 * GLINTRAVEN_ERROR_WRONG_MODE. A callback that takes long delays the stream as a slow fill
 * does. */
typedef enum glintraven_event {
    GLINTRAVEN_EVENT_CONNECTED = 1,    /* the device is open: at open, and back after a loss */
    GLINTRAVEN_EVENT_RECONNECTING = 2, /* the device is gone; the session waits for it */
    GLINTRAVEN_EVENT_DISCONNECTED = 3, /* the device is gone and reconnect is off */
    GLINTRAVEN_EVENT_ARMED = 4,        /* the output is on (glintraven_arm(s, 1)) */
    GLINTRAVEN_EVENT_DISARMED = 5,     /* the output is off after an arm */
    GLINTRAVEN_EVENT_UNDERRUN = 6,     /* points played blanked for want of points: once
                                          per run of underruns, the first of the run */
    GLINTRAVEN_EVENT_ERROR = 7         /* the session's thread met `error` (last_error of
                                          the status): a transfer failed, a disarm's drain
                                          timed out, a fill gave points out of bounds
                                          (once per run of such fills) */
} glintraven_event;

typedef void (*glintraven_event_fn)(void *user, size_t device, int event, int error);

/* A session's settings. Fill with glintraven_options_init, then change fields. */
typedef struct glintraven_options {
    size_t struct_size; /* the caller's sizeof(glintraven_options) */
    /* since 0.1: */
    uint32_t rate;       /* points per second: 0 (default) the device's highest (a group's:
                            the lowest of its devices' highest), otherwise
                            GLINTRAVEN_MIN_RATE..the device's max_rate; a rate above it
                            is refused at open */
    uint32_t latency_ms; /* target latency, GLINTRAVEN_MIN_LATENCY_MS..
                            GLINTRAVEN_MAX_LATENCY_MS ms; default 20; raised to two bulk
                            packets at the rate where it is shorter */
    int reconnect;       /* nonzero (default): wait for the device to return when it goes */
    const char *profile; /* path of a TOML projector profile as output stage, or NULL
                            (default); the string is read during open only */
    /* since 1.0: */
    glintraven_event_fn on_event; /* NULL (default), or called on the session's thread
                                     when its state changes (see glintraven_event) */
    void *event_user;             /* on_event's first argument */
} glintraven_options;

/* Sets the defaults into the first struct_size bytes of *options and struct_size to it.
 * glintraven_options_init passes the caller's own sizeof; other languages call the sized
 * one with theirs. */
GLINTRAVEN_API void glintraven_options_init_sized(glintraven_options *options, size_t struct_size);
static inline void glintraven_options_init(glintraven_options *options) {
    glintraven_options_init_sized(options, sizeof(glintraven_options));
}

typedef struct glintraven_session glintraven_session;

/* What the latest failed call on `session` met, as a sentence that names the call, the
 * argument and, for a frame, the point's index and field ("glintraven_submit_frame: point
 * 12: x 4096 is outside 0..4095"); with NULL, the latest failed call of the calling thread
 * that had no session (glintraven_list, glintraven_open, glintraven_close, whose session
 * is gone, the group calls, a call given a NULL session). "" when none has failed. Never
 * NULL; the text stays until the calling thread's next call of glintraven_last_error_text. */
GLINTRAVEN_API const char *glintraven_last_error_text(const glintraven_session *session);

/* Opens the GlintRaven with that serial (NULL: the first free one in glintraven_list's
 * order, which is that of the port paths), checks its firmware (2.3 only:
 * GLINTRAVEN_ERROR_FIRMWARE otherwise), clears its buffer, sets the rate and
 * starts the session's thread, disarmed. A serial that another session of the process
 * holds (until its close, also while it waits for the device's return) gives BUSY, as a
 * device claimed by another process does. options NULL: the defaults. Errors: NO_DEVICE,
 * ACCESS, BUSY, TIMEOUT, FIRMWARE, PACKET_SIZE, INVALID_ARGUMENT (a rate above the
 * device's highest, a latency out of range, a struct_size too small), PROFILE, NO_MEMORY,
 * IO. */
GLINTRAVEN_API int glintraven_open(const char *serial_or_null, const glintraven_options *options,
                                   glintraven_session **out);

/* Disarms (a blanked point at the last position), clears the device's buffer, releases
 * the device and frees the session. NULL is accepted. Returns the first error of those
 * steps; the session is freed in any case, but from inside a fill, where it returns
 * GLINTRAVEN_ERROR_WRONG_MODE and leaves the session open. A normal process exit closes
 * open sessions; after a crash or kill the device plays out its buffer and then behaves
 * as when its host stops sending (see the man page). */
GLINTRAVEN_API int glintraven_close(glintraven_session *session);

/* Arms (1) or disarms (0). Disarming plays one blanked point at the last position, lets
 * the buffer play out (about the target latency) and turns the output off; it returns
 * then, within 1 s: a device that stops playing or plays slower than its rate is not
 * waited for (TIMEOUT), nor a buffer that would play for more than 750 ms; the output goes
 * off and the buffer is cleared. While away (reconnecting) the armed state is kept for
 * the device's return. */
GLINTRAVEN_API int glintraven_arm(glintraven_session *session, int armed);

/* Play the frame once, then hold blanked at its last point. */
#define GLINTRAVEN_FRAME_ONCE 1u
/* Replace the playing frame at once instead of at its end: the frame starts after what the
 * device already holds (about the target latency), for cues that must not wait for a long
 * frame's end. When its first point lies more than 1/32 of the field (dac_max / 32) from where
 * the beam stands, a blanked move leads there first: blanked points at most dac_max / 32 apart,
 * or, with a profile whose scan protection sets a longest step, stepped by that rule. A
 * group's devices all switch at one count, each with a blanked move of one length (enough
 * for the field's diagonal). Combines with GLINTRAVEN_FRAME_ONCE. */
#define GLINTRAVEN_FRAME_NOW 2u

/* Frame mode. Copies the frame and returns at once, never waiting for the device. The
 * frame plays from its first point and repeats until a newer one is submitted; a newer
 * one starts when the playing frame ends, and one submitted while another waits replaces
 * it (counted as dropped). count 1..GLINTRAVEN_MAX_FRAME_POINTS. Errors: INVALID_ARGUMENT
 * (a point out of bounds, count 0, unknown flags), WRONG_MODE (a fill is set),
 * DISCONNECTED, CLOSED. */
GLINTRAVEN_API int glintraven_submit_frame(glintraven_session *session,
                                           const glintraven_point *points, size_t count,
                                           unsigned flags);
GLINTRAVEN_API int glintraven_submit_frame_f(glintraven_session *session,
                                             const glintraven_point_f *points, size_t count,
                                             unsigned flags);

/* Pull mode: writes between min and max points into points and returns how many it
 * wrote. min and max are both the device's bulk packet (packet_size of glintraven_get_info,
 * 1..16384 points, 64 on most devices); a later version may ask for less than max. Fewer than min:
 * the rest plays blanked at the last position (an underrun). More than max counts as max. A point
 * out of bounds plays blanked at the last position and sets the session's last error to
 * INVALID_ARGUMENT. */
typedef size_t (*glintraven_fill_fn)(void *user, glintraven_point *points, size_t min, size_t max);
typedef size_t (*glintraven_fill_f_fn)(void *user, glintraven_point_f *points, size_t min,
                                       size_t max);

/* A timed fill's word on the points it is asked for. */
typedef struct glintraven_fill_info {
    size_t struct_size; /* sizeof(glintraven_fill_info) of the library: read no field
                           beyond it */
    /* since 1.0: */
    int64_t play_ns; /* the estimated time at which the first point written will play, on
                        glintraven_now_ns's clock; with a profile, of the first point the
                        profile makes of what the fill writes */
    uint64_t index;  /* that point's number among the points the fill was asked for since
                        the latest arm (0 for the first) */
} glintraven_fill_info;

/* Pull mode with the time: as glintraven_fill_fn, with info (valid during the call only). */
typedef size_t (*glintraven_fill_timed_fn)(void *user, glintraven_point *points, size_t min,
                                           size_t max, const glintraven_fill_info *info);
typedef size_t (*glintraven_fill_timed_f_fn)(void *user, glintraven_point_f *points, size_t min,
                                             size_t max, const glintraven_fill_info *info);

/* Sets the fill function (pull mode); NULL returns to frame mode with no frame. While
 * armed, the session calls fill(user, points, min, max) on its own thread whenever the
 * device needs points. Frames waiting or playing are dropped. Returns once the session's
 * thread no longer calls the previous fill; from inside a fill, at once (see Callbacks). */
GLINTRAVEN_API int glintraven_set_fill(glintraven_session *session, glintraven_fill_fn fill,
                                       void *user);
GLINTRAVEN_API int glintraven_set_fill_f(glintraven_session *session, glintraven_fill_f_fn fill,
                                         void *user);

/* As glintraven_set_fill, with a timed fill: each call is told when its first point plays
 * (within about a millisecond at the target latency) and which it is. NULL returns to frame
 * mode as there. */
GLINTRAVEN_API int glintraven_set_fill_timed(glintraven_session *session,
                                             glintraven_fill_timed_fn fill, void *user);
GLINTRAVEN_API int glintraven_set_fill_timed_f(glintraven_session *session,
                                               glintraven_fill_timed_f_fn fill, void *user);

/* A monotonic clock in nanoseconds (from an unspecified start): the clock of play_ns and of
 * status.next_play_ns. */
GLINTRAVEN_API int64_t glintraven_now_ns(void);

/* Sets the point rate (GLINTRAVEN_MIN_RATE..the device's max_rate; 0 and a rate above it
 * are INVALID_ARGUMENT, as at open). Frames playing (armed, frame mode): returns
 * at once, and the rate starts with the next frame: at the playing frame's end a blanked
 * point where it ends, the buffer plays out (a short dark gap, counted as a drain, not an
 * underrun), then the rate and the next frame; status.rate changes then, and a rate given
 * again before replaces the waiting one. Otherwise (pull mode, disarmed) it returns once
 * the device has the rate. */
GLINTRAVEN_API int glintraven_set_rate(glintraven_session *session, uint32_t rate);

typedef enum glintraven_state {
    GLINTRAVEN_STATE_DISARMED = 0,
    GLINTRAVEN_STATE_STREAMING = 1,
    GLINTRAVEN_STATE_RECONNECTING = 2,
    GLINTRAVEN_STATE_DISCONNECTED = 3,
    GLINTRAVEN_STATE_CLOSED = 4
} glintraven_state;

typedef struct glintraven_status {
    size_t struct_size; /* the caller's sizeof(glintraven_status) */
    /* since 0.1: */
    int state;                 /* a glintraven_state */
    uint32_t rate;             /* points per second */
    uint32_t buffer_fill;      /* points in the device's ring buffer, as last read */
    uint64_t points_submitted; /* points sent to the device */
    uint64_t points_played;    /* of those, played by now (estimated from the buffer fill) */
    uint64_t underruns;        /* points played blanked because none were there */
    uint64_t drains;           /* times the buffer was let play out on purpose */
    uint64_t frames_played;    /* frames that started playing */
    uint64_t frames_dropped;   /* frames replaced before they started */
    double latency_ms;         /* from a point's submission to its expected play, now */
    uint64_t reconnects;       /* times the device came back */
    int last_error;            /* the latest error the session's thread met, or 0 */
    /* since 1.0: */
    double target_latency_ms; /* the target in force: options.latency_ms, or two bulk
                                 packets at the rate, or the ring buffer, in ms */
    int64_t next_play_ns;     /* when the next point sent will play (estimated, on
                                 glintraven_now_ns's clock); 0 while not streaming */
} glintraven_status;

GLINTRAVEN_API int glintraven_get_status(glintraven_session *session, glintraven_status *out);

/* The opened device's parameters (busy 0). */
GLINTRAVEN_API int glintraven_get_info(glintraven_session *session, glintraven_device_info *out);

/* Frame mode: waits until no submitted frame waits to start, at most timeout_ms: 0 once the
 * last submitted frame has started (its first point has gone to the device; it lights
 * about the target latency later), so that the next one can be made and submitted without
 * a drop; 0 at once when none waits. A loop of wait, make, submit keeps the device's pace.
 * Errors: TIMEOUT after the limit (also disarmed, where no frame starts), WRONG_MODE (a
 * fill is set), DISCONNECTED, CLOSED. From inside a fill it does not wait: 0 or TIMEOUT at
 * once. */
GLINTRAVEN_API int glintraven_wait_frame(glintraven_session *session, uint32_t timeout_ms);

/* Sets the target latency (GLINTRAVEN_MIN_LATENCY_MS..GLINTRAVEN_MAX_LATENCY_MS, else
 * INVALID_ARGUMENT), also while playing: returns at once, and the session keeps the buffer
 * at the new target from its next round on (a shorter one plays the buffer down to it,
 * nothing is cut). Raised to two bulk packets at the rate as at open; status.target_latency_ms
 * is the target in force. */
GLINTRAVEN_API int glintraven_set_latency(glintraven_session *session, uint32_t ms);

/* Groups: several devices in frame mode whose frames start on the same boundary. */
typedef struct glintraven_group glintraven_group;

/* Opens a session per serial (n 1..GLINTRAVEN_MAX_GROUP_DEVICES, no NULL and no serial
 * twice), all with the same options: rate 0 is the lowest of the devices' highest rates,
 * and an explicit rate above a device's highest is refused. On an error, nothing stays
 * open. */
GLINTRAVEN_API int glintraven_group_open(const char *const *serials, size_t n,
                                         const glintraven_options *options, glintraven_group **out);
/* Arms or disarms every device; armed, they start together: each plays its first frame
 * whole, and their first points play within about a millisecond of each other (before
 * them each device plays about the target latency of points blanked where its beam
 * stands). The call returns once they play. */
GLINTRAVEN_API int glintraven_group_arm(glintraven_group *group, int armed);
/* One frame per device, in the order of the serials; each submission starts on every
 * device at the same boundary, the shorter frames padded with blanked points at their
 * last position. Repeats as glintraven_submit_frame's frames do; flags as for it
 * (GLINTRAVEN_FRAME_ONCE: every device plays its frame once, then holds blanked). */
GLINTRAVEN_API int glintraven_group_submit_frames(glintraven_group *group,
                                                  const glintraven_point *const *frames,
                                                  const size_t *counts, unsigned flags);
/* The status of device `index` of the group. */
GLINTRAVEN_API int glintraven_group_get_status(glintraven_group *group, size_t index,
                                               glintraven_status *out);
/* The parameters of device `index` of the group, as glintraven_get_info gives a session's
 * (its converter maximum bounds its frames). Errors: INVALID_ARGUMENT (group or out NULL,
 * index not below the group's size). */
GLINTRAVEN_API int glintraven_group_get_info(glintraven_group *group, size_t index,
                                             glintraven_device_info *out);
/* Sets every device's rate (GLINTRAVEN_MIN_RATE..the lowest of the devices' max_rate, else
 * INVALID_ARGUMENT). Frames playing (armed): returns at once; every device ends the playing
 * frame at the same boundary, with a blanked point where it ends, plays its buffer out, and
 * all start the next frame at the new rate at one moment, as at an arm (their first points
 * within about a millisecond of each other). Otherwise each device takes the rate before
 * the call returns. */
GLINTRAVEN_API int glintraven_group_set_rate(glintraven_group *group, uint32_t pps);
/* Closes every session (as glintraven_close) and frees the group. NULL is accepted. From
 * inside a fill: GLINTRAVEN_ERROR_WRONG_MODE, and nothing is closed. */
GLINTRAVEN_API int glintraven_group_close(glintraven_group *group);

/* glintraven_wait_frame for every device of the group, within one limit of timeout_ms in
 * all: 0 once the last submission has started on every device. Errors as there, and
 * INVALID_ARGUMENT for a NULL group. */
GLINTRAVEN_API int glintraven_group_wait_frames(glintraven_group *group, uint32_t timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
