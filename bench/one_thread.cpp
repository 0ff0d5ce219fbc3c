// The tool as it runs without the decoder's thread: the picture is loaded
// whole before it is dithered, by the same route, on the main thread (the
// dithering may still take its own second thread). Built only with the
// benchmarks, so that whole-run.sh can show what the decoder's own thread
// buys; the tool itself has no switch for it.
#include "cli/run.hpp"
#include "common/console.hpp"
#include "common/fatal.hpp"

int main(int argc, char** argv) {
    kromadot::end_on_out_of_memory();
    kromadot::init_console();
    return kromadot::run(kromadot::collect_arguments(argc, argv), kromadot::DecoderThread::none).exit_status;
}
