// The tool as it runs without the decoder's thread: the picture is loaded
// whole before it is dithered, by the same route, on the main thread (the
// dithering may still take its own second thread). Built only with the
// benchmarks, so that whole-run.sh can show what the decoder's own thread
// buys; the tool itself has no switch for it.
#include <string>
#include <utility>
#include <vector>

#include "cli/convert.hpp"
#include "cli/run.hpp"
#include "common/console.hpp"
#include "common/fatal.hpp"
#include "settings/settings.hpp"

int main(int argc, char** argv) {
    kromadot::end_on_out_of_memory();
    kromadot::init_console();
    const std::vector<std::string> args = kromadot::collect_arguments(argc, argv);
    // Usage and version as the tool gives them; only a conversion differs.
    if (args.size() <= 1 || args[1] == "-V") return kromadot::run(args).exit_status;
    kromadot::ConversionJob job = kromadot::new_conversion_job();  // its messages before a load failure's
    kromadot::Decoding decoding;
    kromadot::decode_here(decoding, args[1]);
    const auto converted = kromadot::convert_fed_picture(std::move(job), decoding, kromadot::choose_method(args));
    return kromadot::report_conversion(args[1], converted).exit_status;
}
