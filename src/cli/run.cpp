#include "cli/run.hpp"

#include <string_view>

#include "cli/convert.hpp"
#include "common/console.hpp"
#include "common/phase_times.hpp"
#include "common/version.hpp"
#include "settings/settings.hpp"

namespace kromadot {

namespace {

// Kept as it is: doc/contract.md, 'Messages'.
void print_usage() {
    write_stdout("\n\nRequired: Specify option\n\n");
    write_stdout("\tExample: kromadot input.png\n");
    write_stdout("\t'kromadot input.png b' to use Bayer matrix dithering.\n\n\n");
}

}  // namespace

// Kept as it is: doc/contract.md, 'The argument cases'.
DitherMethod choose_method(const std::vector<std::string>& args) {
    return args.size() == 3 && args[2] == "b" ? DitherMethod::ordered : DitherMethod::error_diffusion;
}

// Kept as it is: doc/contract.md, 'The argument cases'.
RunOutcome run(const std::vector<std::string>& args) {
    if (args.size() <= 1) {
        print_usage();
        return {0, RunEnd::other};
    }
    const std::string path = args[1];
    if (path == "-V") {
        write_stdout("kromadot version : " + std::string(project_version) + "\n");
        return {0, RunEnd::other};
    }
    const DitherMethod method = choose_method(args);

    const PhaseTimer timer("conversion");
    // Settings first, so their messages come before a load failure.
    ConversionJob job = new_conversion_job();

    // Returns only once the text is really on the clipboard.
    return report_conversion(path, convert_picture(std::move(job), path, method));
}

// Kept as it is: doc/contract.md, 'Messages' and 'Exit statuses'.
RunOutcome report_conversion(const std::string& path, const Expected<void, LoadError>& converted) {
    if (!converted) {
        write_stdout(path + " : " + converted.error().text + "\n");
        return {0, RunEnd::other};
    }
    write_stdout("userdata has been copied to the clipboard.\n");
    write_stdout("process done!\n");
    return {0, RunEnd::closing_lines};
}

}  // namespace kromadot
