// The scan optimiser's figures per file and rating: every frame of each ILDA file named,
// looped, at 30,000 pps on scanners rated 30,000 and 12,000 pps, without and with the
// optimiser. Prints a line per file and rating: the worst frame's off the path and path
// drawn, before and after, and the points ratio.
#include "optimiser_judge.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    const uint32_t rate = 30000;
    const uint32_t ratings[] = {30000, 12000};
    std::printf("%-28s %6s %7s %7s %7s %7s %6s %6s\n", "file", "pps", "off0", "drawn0", "off",
                "drawn", "ratio", "frames");
    for (int i = 1; i < argc; ++i) {
        const auto frames = ilda_file_frames(argv[i]);
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        for (uint32_t pps : ratings) {
            const show_judgement j = judge_show(frames, rate, pps);
            std::printf("%-28s %6u %7.2f %7.2f %7.2f %7.2f %6.2f %6zu\n", name.c_str(), pps,
                        j.off_before, j.drawn_before, j.off, j.drawn, j.ratio, frames.size());
        }
    }
    return 0;
}
