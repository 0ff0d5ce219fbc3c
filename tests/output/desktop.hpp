// A private X display for the clipboard tests, and the programs around it.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "common/process.hpp"

namespace kromadot::testing {

// Xvfb on a display number it picks itself (reported through -displayfd),
// so parallel test runs never collide. Stopped, with whatever still talks
// to it, when the object goes away. Throws when Xvfb cannot be started.
struct PrivateXServer {
    PrivateXServer();
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    std::string display;  // ":N"
    pid_t pid = -1;
};

// The program's path on PATH, or empty.
std::string find_program(std::string_view name);

// What the CLIPBOARD selection of `display` holds, read with xclip.
ProcessResult read_clipboard(const std::string& display);

}  // namespace kromadot::testing
