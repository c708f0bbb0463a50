// The firmware-set generator: a set made from an image file sends that image
// in its six blocks, expects the checksums a unit computes of it and is no
// stand-in; the stand-in is marked as such and is the set the tree carries; a
// bad image file, or one whose digest is not the one given, is refused with a
// message and the output file is kept as it was.
#include "CommFwUpX.h"
#include "upgrade/UpgradeUnit.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "scratch_dir.h"
#include "test_files.h"

extern const FirmwareSet FileImageSet; // generated from FIRMWARE_IMAGE
extern const FirmwareSet StandInSet;   // generated without an image

namespace {

// What a unit holds in its update area after the six blocks of the set.
std::vector<uint8_t> AreaFromBlocks(const FirmwareSet& fw) {
    std::vector<uint8_t> area(sim::UpdateAreaSize);
    uint8_t frame[ImageBlockFrameLength];
    for (uint16_t a = 0x2000; a < 0x37FF; a += 0x400) {
        EXPECT_EQ(BuildImageBlockFrame(frame, CmdWriteImageBlock, a, 6, fw), ImageBlockFrameLength);
        std::copy(frame + 8, frame + 8 + ImageBlockPayload, area.begin() + 2 * (a - 0x2000));
    }
    return area;
}

TEST(FirmwareGenerator, SetFromAnImageFileSendsThatImage) {
    auto image = testsupport::ReadFileBytes(FIRMWARE_IMAGE);
    ASSERT_EQ(image.size(), sim::UpdateAreaSize);
    EXPECT_FALSE(FileImageSet.StandIn);
    ASSERT_EQ(FileImageSet.ImageSize, image.size());
    EXPECT_EQ(AreaFromBlocks(FileImageSet), image);
    EXPECT_EQ(FileImageSet.ExpectedSum1, sim::UpdateAreaSum1(image.data(), image.size()));
    EXPECT_EQ(FileImageSet.ExpectedSum2, sim::UpdateAreaSum2(image.data(), image.size()));
    // It is kept scrambled.
    EXPECT_FALSE(std::equal(image.begin(), image.end(), FileImageSet.Image));
}

TEST(FirmwareGenerator, StandInIsMarkedAndIsTheSetCommitted) {
    EXPECT_TRUE(StandInSet.StandIn);
    // The tree carries the stand-in, as the generator makes it now.
    EXPECT_TRUE(Torvek310QDN_RV3.StandIn);
    ASSERT_EQ(Torvek310QDN_RV3.ImageSize, StandInSet.ImageSize);
    EXPECT_TRUE(std::equal(StandInSet.Image, StandInSet.Image + StandInSet.ImageSize,
                           Torvek310QDN_RV3.Image));
    EXPECT_EQ(Torvek310QDN_RV3.ExpectedSum1, StandInSet.ExpectedSum1);
    EXPECT_EQ(Torvek310QDN_RV3.ExpectedSum2, StandInSet.ExpectedSum2);
}

TEST(FirmwareGenerator, BadImageFileIsRefusedAndTheOutputKept) {
    const testsupport::ScratchDir dir("tvkgen");
    const std::string out = dir.str() + "/set.cpp", err = dir.str() + "/err",
                      bad = dir.str() + "/fw.bin";
    const std::vector<uint8_t> kept = {'k', 'e', 'p', 't', '\n'};
    const std::string right = FIRMWARE_IMAGE_SHA256;
    std::string other = right;
    other[0] = other[0] == '0' ? '1' : '0';
    const auto image = testsupport::ReadFileBytes(FIRMWARE_IMAGE);
    auto damaged = image;
    damaged[5000] ^= 0x01;
    struct Case {
        const char* what;
        long size; // -1: no file; 0 and more: that many bytes of the image, damaged or not
        bool damage;
        const char* sha256; // nullptr: none given
        bool names;         // the message names the file
    };
    const Case cases[] = {
        {"missing", -1, false, right.c_str(), true},
        {"empty", 0, false, right.c_str(), true},
        {"one short", 12287, false, right.c_str(), true},
        {"one over", 12289, false, right.c_str(), true},
        {"one bit changed", 12288, true, right.c_str(), true},
        {"another digest", 12288, false, other.c_str(), true},
        {"no digest", 12288, false, nullptr, true},
        {"not a digest", 12288, false, "12ab", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::remove(bad.c_str());
        if (c.size >= 0) {
            std::vector<uint8_t> bytes = c.damage ? damaged : image;
            bytes.resize(static_cast<size_t>(c.size), 0x5A);
            testsupport::WriteFileBytes(bad, bytes);
        }
        testsupport::WriteFileBytes(out, kept);
        std::string cmd = std::string("'") + PYTHON + "' '" + GEN_FIRMWARE_IMAGE + "' --image '" +
                          bad + "'" + (c.sha256 ? std::string(" --sha256 ") + c.sha256 : "") +
                          " '" + out + "' 2>'" + err + "'";
        int rc = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) != 0);
        const std::string text = testsupport::ReadFileText(err);
        EXPECT_EQ(text.rfind("gen-firmware-image: ", 0), 0u) << text;
        if (c.names) {
            EXPECT_NE(text.find(bad), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("Traceback"), std::string::npos) << text;
        EXPECT_EQ(testsupport::ReadFileBytes(out), kept);
    }
    // The same file with its digest makes a set.
    testsupport::WriteFileBytes(bad, image);
    std::string cmd = std::string("'") + PYTHON + "' '" + GEN_FIRMWARE_IMAGE + "' --image '" + bad +
                      "' --sha256 " + right + " '" + out + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_NE(testsupport::ReadFileText(out).find("FirmwareKind::UnitFirmware"), std::string::npos);
}

} // namespace
