#include <gtest/gtest.h>

#include <string>

#include "common/temp_dir.hpp"
#include "imageinput/load_picture.hpp"
#include "picture_files.hpp"
#include "settings/settings.hpp"

namespace kromadot {
namespace {

using testing::TempDir;

// The pictures of the end-to-end runs and the Windows samples load as the
// very pixels they were made from, in every lossless format they are written
// in: a writer laying its rows out wrongly would pass unseen where the tests
// only compare the program with the library.
TEST(PictureFiles, LosslessFilesLoadAsTheirPixels) {
    using namespace testing;
    const TestPicture picture = pattern_picture(29, 17);
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"p.ppm", encode_ppm(picture)}, {"p.pam", encode_pam(picture)}, {"p.bmp", encode_bmp(picture)},
        {"p.ff", encode_farbfeld(picture)}, {"p.tga", encode_tga(picture)}, {"p.png", encode_png(picture)},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto loaded = load_picture(ConversionJob{}, dir.write(c.name, c.file).string());
        ASSERT_TRUE(loaded) << loaded.error().text;
        EXPECT_EQ(loaded->width, picture.width);
        EXPECT_EQ(loaded->height, picture.height);
        EXPECT_TRUE(std::equal(loaded->source.bytes.begin(), loaded->source.bytes.end(), picture.rgb.begin(),
                               picture.rgb.end()));
    }
}

}  // namespace
}  // namespace kromadot
