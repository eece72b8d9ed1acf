/* An outside program on the Windows zip's library, built from the zip's files alone (its
 * header, import library and CMake package or .pc file): what it prints is compared by
 * the wine smoke tests. wine offers no USB devices. */
#include <glintraven/glintraven.h>

#include <stdio.h>

int main(void) {
#ifdef GLINTRAVEN_SHARED
    printf("imports from the DLL\n");
#else
    printf("GLINTRAVEN_SHARED is not defined\n");
#endif
    size_t count = 99;
    int listed = glintraven_list(NULL, 0, &count);
    printf("list %d, %lu devices\n", listed, (unsigned long)count);
    glintraven_session *session = NULL;
    int opened = glintraven_open(NULL, NULL, &session);
    printf("open %d%s: %s\n", opened, opened == GLINTRAVEN_ERROR_NO_DEVICE ? " (no device)" : "",
           glintraven_last_error_text(NULL));
    printf("version %s (header %s)\n", glintraven_version(), GLINTRAVEN_VERSION_STRING);
    return glintraven_close(session) == GLINTRAVEN_OK ? 0 : 1;
}
