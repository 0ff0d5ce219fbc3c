// Picture files built to hurt a decoder: empty, cut short, with sizes that
// disagree with the data or promise gigabytes, compression bombs, numbers
// that overflow. Each comes with what loading it must give. The same table
// feeds the test and the measurement of time and memory
// (scripts/measure-hostile.sh), so both always look at the same files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kromadot::hostile {

using Bytes = std::vector<std::uint8_t>;

struct HostileCase {
    std::string name;       // what the file does wrong, one line
    std::string file_name;  // its name on disk; the extension picks the decoder
    Bytes bytes;
    // The error text of the failed load, or "loaded WxH".
    std::string expected;
    // Zeros after `bytes`, written as a hole in the file (see write_hostile):
    // files larger than the allowance without building them in memory.
    std::uint64_t zeros_after = 0;
};

// Every hostile picture. Building them takes a moment (a few compress tens
// of megabytes of zeros); call once.
std::vector<HostileCase> hostile_cases();

std::string loaded(std::uint32_t width, std::uint32_t height);

// Writes the case's file at `path`, its trailing zeros included.
void write_hostile(const HostileCase& c, const std::filesystem::path& path);

}  // namespace kromadot::hostile
