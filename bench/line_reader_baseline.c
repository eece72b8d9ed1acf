/* The baselines for the front end's CPU time per line, as a small C program of the
 * plain way: reads standard input with glibc's getline and parses every sample line
 * with sscanf; with the argument "getc", only takes every byte with getc_unlocked.
 * Prints the number of lines and a sum of what it read, so that nothing is left out. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char **argv) {
    unsigned long long lines = 0;
    unsigned long long sum = 0;
    if (argc > 1 && strcmp(argv[1], "getc") == 0) {
        int c;
        while ((c = getc_unlocked(stdin)) != EOF) {
            sum += (unsigned)c;
            lines += c == '\n';
        }
    } else {
        char *line = NULL;
        size_t capacity = 0;
        while (getline(&line, &capacity, stdin) != -1) {
            unsigned x, y, a, b, c, d;
            if (sscanf(line, "s=%u,%u,%u,%u,%u,%u", &x, &y, &a, &b, &c, &d) == 6) {
                sum += x + y + a + b + c + d;
            }
            ++lines;
        }
        free(line);
    }
    printf("%llu lines, sum %llu\n", lines, sum);
    return 0;
}
