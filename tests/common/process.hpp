#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kromadot::testing {

struct ProcessResult {
    int exit_status = -1;  // -1 when the process did not exit normally
    std::string out;
    std::string err;
};

struct ProcessOptions {
    std::string stdout_path;                   // empty: capture through a pipe
    std::map<std::string, std::string> set_env;  // added or replaced
    std::vector<std::string> unset_env;
    std::string working_dir;
    std::uint64_t address_space_limit = 0;  // bytes; 0: none (POSIX only)
};

// Runs a program directly (no shell) with the arguments given as raw bytes,
// waits for it and returns its exit status and output.
ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options = {});

#ifdef _WIN32
// Runs `program` with a command line given as is (UTF-16, program name first),
// for arguments that no UTF-8 string can express.
ProcessResult run_command_line(const std::wstring& program, std::wstring command_line,
                               const ProcessOptions& options = {});

// The system's text for an error code followed by " (os error N)", as the
// program reports a file it cannot open.
std::string system_error_text(unsigned long code);
#endif

// Runs the built kromadot.
ProcessResult run_kromadot(const std::vector<std::string>& args, const ProcessOptions& options = {});

}  // namespace kromadot::testing
