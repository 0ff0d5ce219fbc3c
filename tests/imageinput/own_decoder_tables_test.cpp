// Every decoder of our own against its table of files that decode: each
// decodes to what its row says, and each cut short is truncated.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "imageinput/own_decoder_cases.hpp"

namespace kromadot::fixtures {
namespace {

struct OwnDecoder {
    std::string format;
    DecodeFunction decode;
    std::vector<GoodCase> (*good_cases)();
};

std::vector<OwnDecoder> own_decoders() {
    return {
#define KROMADOT_OWN_DECODER(format) {#format, decode_##format, format##_good_cases},
#include "imageinput/formats.inc"
    };
}

void PrintTo(const OwnDecoder& decoder, std::ostream* out) { *out << decoder.format; }

class GoodFiles : public ::testing::TestWithParam<OwnDecoder> {};

TEST_P(GoodFiles, DecodeToTheirSamples) {
    for (const GoodCase& c : GetParam().good_cases()) check_good(GetParam().decode, c);
}

TEST_P(GoodFiles, EveryCutFileIsTruncated) {
    for (const GoodCase& c : GetParam().good_cases()) check_truncations(GetParam().decode, c);
}

INSTANTIATE_TEST_SUITE_P(OwnDecoders, GoodFiles, ::testing::ValuesIn(own_decoders()),
                         [](const ::testing::TestParamInfo<OwnDecoder>& row) { return row.param.format; });

}  // namespace
}  // namespace kromadot::fixtures
