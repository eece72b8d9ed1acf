// The live view's feed messages for the browser test, which hands them to the page:
//   live_view_wire_sample hello AFTERGLOW_MS FRAMES_PER_SECOND SERIAL...
//     prints the hello's text
//   live_view_wire_sample frame DEVICE FRAME RATE FILL CAPACITY UNDERRUNS PLAYED X,Y,B...
//     prints the frame's bytes in hexadecimal
#include "live_view_wire.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char **argv) {
    using namespace glintraven_live_view;
    if (argc >= 4 && std::strcmp(argv[1], "hello") == 0) {
        std::vector<std::string> serials(argv + 4, argv + argc);
        std::puts(hello_message(std::atof(argv[2]), std::atof(argv[3]), serials).c_str());
        return 0;
    }
    if (argc >= 9 && std::strcmp(argv[1], "frame") == 0) {
        auto number = [](const char *text) { return std::strtoull(text, nullptr, 10); };
        live_figures figures;
        figures.rate = static_cast<uint32_t>(number(argv[4]));
        figures.ring_fill = static_cast<uint32_t>(number(argv[5]));
        figures.ring_capacity = static_cast<uint32_t>(number(argv[6]));
        figures.underruns = number(argv[7]);
        figures.samples_played = number(argv[8]);
        std::vector<live_point> points;
        for (int i = 9; i < argc; ++i) {
            live_point point{};
            if (std::sscanf(argv[i], "%f,%f,%f", &point.x, &point.y, &point.brightness) != 3) {
                std::fprintf(stderr, "not a point: %s\n", argv[i]);
                return 2;
            }
            points.push_back(point);
        }
        std::string bytes =
            frame_message(number(argv[2]), number(argv[3]), figures, points.data(), points.size());
        for (char byte : bytes) {
            std::printf("%02x", static_cast<unsigned char>(byte));
        }
        std::printf("\n");
        return 0;
    }
    std::fprintf(stderr, "usage: live_view_wire_sample hello|frame ...\n");
    return 2;
}
