#include "cli/run.hpp"
#include "common/console.hpp"
#include "common/fatal.hpp"

int main(int argc, char** argv) {
    kromadot::end_on_out_of_memory();
    kromadot::init_console();
    return kromadot::run(kromadot::collect_arguments(argc, argv));
}
