#include "getopt_portable.h"

#include <cstdio>
#include <cstring>

int opterr_portable = 1;
int optind_portable = 1;
int optopt_portable = 0;
int optreset_portable = 0;
char *optarg_portable = nullptr;

namespace {
char end_of_word[] = "";
char *place = end_of_word; // scan position inside the current word
} // namespace

int getopt_portable(int argc, char *const argv[], const char *optstring) {
    if (optreset_portable || *place == '\0') {
        optreset_portable = 0;
        if (optind_portable >= argc || argv[optind_portable][0] != '-') {
            place = end_of_word;
            return -1;
        }
        place = argv[optind_portable];
        if (place[1] != '\0') {
            ++place;
            if (*place == '-') { // "--" or any word starting with two dashes
                ++optind_portable;
                place = end_of_word;
                return -1;
            }
        }
        // A lone "-" leaves place on the dash.
    }

    optopt_portable = static_cast<unsigned char>(*place++);
    const char *letter = optopt_portable == ':' ? nullptr : std::strchr(optstring, optopt_portable);
    if (letter == nullptr) {
        if (optopt_portable == '-') {
            return -1; // a lone "-" ends the options and stays for the caller
        }
        if (*place == '\0') {
            ++optind_portable;
        }
        if (opterr_portable && *optstring != ':') {
            std::printf("illegal option -- %c\n", optopt_portable);
        }
        return '?';
    }

    if (letter[1] != ':') {
        optarg_portable = nullptr;
        if (*place == '\0') {
            ++optind_portable;
        }
        return optopt_portable;
    }

    if (*place != '\0') {
        optarg_portable = place;
    } else if (++optind_portable >= argc) {
        place = end_of_word;
        if (*optstring == ':') {
            return ':';
        }
        if (opterr_portable) {
            std::printf("option requires an argument -- %c\n", optopt_portable);
        }
        return '?';
    } else {
        optarg_portable = argv[optind_portable];
    }
    place = end_of_word;
    ++optind_portable;
    return optopt_portable;
}
