#include "cli/run.hpp"
#include "common/console.hpp"

int main(int argc, char** argv) {
    kromadot::init_console();
    return kromadot::run(kromadot::collect_arguments(argc, argv));
}
