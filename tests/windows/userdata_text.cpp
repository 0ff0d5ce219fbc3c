// Test helper (native build): prints the userdata text that a conversion of
// the picture would put on the clipboard, so the Windows program's clipboard
// can be compared with it byte for byte.
//
//   kromadot_userdata_text <picture> [b]
#include <cstdio>
#include <string>
#include <vector>

#include "cli/run.hpp"
#include "common/console.hpp"
#include "imageinput/load_picture.hpp"
#include "output/userdata.hpp"
#include "reduce/reduce.hpp"
#include "settings/settings.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args = kromadot::collect_arguments(argc, argv);
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: kromadot_userdata_text <picture> [b]\n");
        return 2;
    }
    auto loaded = kromadot::load_picture(kromadot::new_conversion_job(), args[1]);
    if (!loaded) {
        std::fprintf(stderr, "%s : %s\n", args[1].c_str(), loaded.error().text.c_str());
        return 1;
    }
    kromadot::ConversionJob job = kromadot::choose_method(args) == kromadot::DitherMethod::ordered
                                      ? kromadot::bayer_dither(std::move(*loaded))
                                      : kromadot::diffuse_error(std::move(*loaded));
    kromadot::write_stdout(kromadot::userdata_text(job));
    return 0;
}
