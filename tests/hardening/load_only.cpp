// Loads one picture the way the tool does and prints the outcome ("loaded
// WxH" or the error text), without reducing it: the measurement script times
// the load of each hostile picture on its own with this.
#include <cstdio>

#include "hardening/hostile_pictures.hpp"
#include "imageinput/load_picture.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: load_only <picture>\n");
        return 2;
    }
    kromadot::ConversionJob job;
    job.palette = {{0, 0, 0}, {255, 255, 255}};
    auto loaded = kromadot::load_picture(std::move(job), argv[1]);
    const std::string outcome =
        loaded ? kromadot::hostile::loaded(loaded->width, loaded->height) : loaded.error().text;
    std::printf("%s\n", outcome.c_str());
    return 0;
}
