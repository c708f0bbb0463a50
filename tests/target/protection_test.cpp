/*
 * Tests read-protection and security-code handling for an HC32F46xxx part. Each fixture test
 * begins with HC32F460PETB selected through the chip-button flow, then drives
 * TakeProtectionDialog, ApplyProtectionSetting, TakeProtectionFromImage or ComputeOptionChecksum.
 * It then compares slices of OptionBytes with ProtectFlags and OptionsB. TORVEK_SECURITY_CODE is
 * unset before and after every fixture test, so DefaultSecurityCode gives the shipped value. Free
 * tests cover parsing code text into bytes, hex pair conversion and the environment override.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "target/ChipCatalogue.h"
#include "target/ConsoleState.h"
#include "target/PartSelection.h"
#include "target/ProtectionSet.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ProtectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Unset first, so a value left in the environment cannot change the code that the level 1
        // dialog fills in.
        unsetenv("TORVEK_SECURITY_CODE");
        S = std::make_unique<ConsoleState>();
        S->SetStartDefaults();
        DevButtonBegin(*S);
        // Series 4, part 0 is a 512 KB part of family 0x30.
        TakeChipSelection(*S, 4, 0, "HC32F460PETB");
        DevButtonFinish(*S, box);
    }
    void TearDown() override { unsetenv("TORVEK_SECURITY_CODE"); }

    // Copies n option bytes starting at from, to compare one slice at a time. from + n must stay
    // within OptionBytes.
    Bytes Ob(size_t from, size_t n) const {
        return Bytes(S->OptionBytes.begin() + from, S->OptionBytes.begin() + from + n);
    }

    std::unique_ptr<ConsoleState> S;
    McuNameModel box;
};

// The bytes of the text DefaultSecurityCode gives with no override, as the environment test shows.
const Bytes Code = {0x3C, 0x7A, 0x91, 0x0E, 0xD4, 0x28, 0xB6, 0x53, 0xE1, 0x4F, 0x0B, 0x2D};

TEST(ParseSecurityCode, CodeTexts) {
    struct Case {
        std::string text;
        Bytes stored;
    };
    // Blanks separate groups, and adjacent digits pair up, so "12AB" parses like "12 AB". A digit
    // followed by a blank makes a byte alone (0x05, 0x01), while a lone digit at the very end
    // becomes the high nibble (0x30, 0x70). A non-hex character counts as zero ("G1" gives 0x01),
    // and empty text stores nothing.
    const Case cases[] = {
        {"12 AB", {0x12, 0xAB}},
        {"12AB", {0x12, 0xAB}},
        {"5 7", {0x05, 0x70}},
        {"123", {0x12, 0x30}},
        {"G1", {0x01}},
        {"ab cD", {0xAB, 0xCD}},
        {"  1  ", {0x01}},
        {"", {}},
        {"3C 7A 91 0E D4 28 B6 53 E1 4F 0B 2D ", Code},
        {std::string(36, 'F'), Bytes(18, 0xFF)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE('"' + c.text + '"');
        // Two spare bytes past the room, prefilled with 0xEE, show that the parser never writes
        // beyond its limit.
        uint8_t out[SecurityCodeStoreMax + 2];
        std::fill(std::begin(out), std::end(out), 0xEE);
        size_t n = ParseSecurityCode(c.text, out, SecurityCodeStoreMax);
        EXPECT_EQ(Bytes(out, out + n), c.stored);
        EXPECT_EQ(out[SecurityCodeStoreMax], 0xEE);
    }
    // More text than room: stops at the end of the room.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    // The return value is the count stored, capped at the room given.
    EXPECT_EQ(ParseSecurityCode("11 22 33 44 55", out, 3), 3u);
    EXPECT_EQ(out[3], 0xEE);
}

// The first argument is the low nibble and the second the high. A NUL high digit counts as zero,
// and non-hex letters give zero.
TEST(HexPairToByte, LowThenHigh) {
    EXPECT_EQ(HexPairToByte('B', 'A'), 0xAB);
    EXPECT_EQ(HexPairToByte('f', '1'), 0x1F);
    EXPECT_EQ(HexPairToByte('7', '\0'), 0x07);
    EXPECT_EQ(HexPairToByte('Z', 'g'), 0x00);
}

// A valid override comes back upper-cased. Each bad value below (empty, too few or too many
// groups, a joined group, a non-hex digit, misaligned groups) falls back to ShippedSecurityCode.
TEST(DefaultSecurityCode, EnvironmentOrShippedValue) {
    unsetenv("TORVEK_SECURITY_CODE");
    EXPECT_EQ(DefaultSecurityCode(), "3C 7A 91 0E D4 28 B6 53 E1 4F 0B 2D");
    setenv("TORVEK_SECURITY_CODE", "01 23 45 67 89 ab cd ef 10 32 54 76", 1);
    EXPECT_EQ(DefaultSecurityCode(), "01 23 45 67 89 AB CD EF 10 32 54 76");
    for (const char* bad :
         {"", "01 23", "01 23 45 67 89 AB CD EF 10 32 54 76 98",
          "0123 45 67 89 AB CD EF 10 32 54 76", "01 23 45 67 89 AB CD EF 10 32 54 7G",
          "1 23 45 67 89 AB CD EF 10 32 54 76 8"}) {
        setenv("TORVEK_SECURITY_CODE", bad, 1);
        EXPECT_EQ(DefaultSecurityCode(), ShippedSecurityCode) << bad;
    }
    // Unset again, so later tests see no override.
    unsetenv("TORVEK_SECURITY_CODE");
}

TEST_F(ProtectionTest, LevelOneWithoutEncryption) {
    // The dialog: level 1 puts the default code into the box; encryption unticked.
    TakeProtectionDialog(*S, 1, false, SecurityCodeForItem(1));
    // Taking the dialog already sets ProtectFlags to the level, before ApplyProtectionSetting
    // runs.
    EXPECT_EQ(S->ProtectFlags, 1);
    ApplyProtectionSetting(*S, false);
    // Level 1 writes its word at 0..3 and leaves 4..7, the level 2 slot, erased. The word at 8..11
    // appears whenever encryption is off.
    EXPECT_EQ(Ob(0, 4), (Bytes{0x23, 0x15, 0x40, 0xED}));
    EXPECT_EQ(Ob(4, 4), Bytes(4, 0xFF));
    EXPECT_EQ(Ob(8, 4), (Bytes{0x72, 0x85, 0x92, 0x76}));
    EXPECT_EQ(Ob(12, 4), Bytes(4, 0xFF));
    EXPECT_EQ(Ob(16, 12), Bytes(12, 0xFF));
    // The security code lands at 28..39.
    EXPECT_EQ(Ob(28, 12), Code);
    EXPECT_EQ(Ob(40, 8), Bytes(8, 0xFF));
    EXPECT_EQ(S->ProtectFlags, 1);
    // The OptionsB bits 0x30 carry the choice: 0x10 for protection and 0x20 for encryption, as the
    // next tests confirm.
    EXPECT_EQ(S->OptionsB & 0x30, 0x10);
    // Opening again shows the stored code; OK without change stores it again.
    EXPECT_EQ(ProtectionDialogItem(*S), 1);
    EXPECT_FALSE(ProtectionDialogEncrypt(*S));
    // The stored code's text ends with a blank after the last group, unlike DefaultSecurityCode's
    // text.
    EXPECT_EQ(SecurityCodeText(*S), "3C 7A 91 0E D4 28 B6 53 E1 4F 0B 2D ");
    TakeProtectionDialog(*S, 1, false, SecurityCodeText(*S));
    EXPECT_EQ(Ob(28, 12), Code);
}

TEST_F(ProtectionTest, LevelOneWithEncryption) {
    TakeProtectionDialog(*S, 1, true, "00 11 22 33 44 55 66 77 88 99 AA BB");
    // Encryption adds 0x80 to ProtectFlags and 0x20 to OptionsB, and leaves 8..11 erased.
    EXPECT_EQ(S->ProtectFlags, 0x81);
    EXPECT_EQ(S->OptionsB & 0x30, 0x30);
    ApplyProtectionSetting(*S, false);
    EXPECT_EQ(S->ProtectFlags, 0x81);
    EXPECT_EQ(Ob(0, 4), (Bytes{0x23, 0x15, 0x40, 0xED}));
    EXPECT_EQ(Ob(8, 4), Bytes(4, 0xFF));
    EXPECT_EQ(Ob(28, 12),
              (Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}));
    EXPECT_TRUE(ProtectionDialogEncrypt(*S));
}

TEST_F(ProtectionTest, LevelTwoWithAndWithoutEncryption) {
    // Both passes share one state, so the encrypted pass also shows the 8..11 word from the first
    // pass being erased.
    for (bool encrypt : {false, true}) {
        SCOPED_TRACE(encrypt);
        TakeProtectionDialog(*S, 2, encrypt, "12 34 56 78 9A BC DE F0 12 34 56 78");
        ApplyProtectionSetting(*S, false);
        EXPECT_EQ(Ob(0, 4), Bytes(4, 0xFF));
        // Level 2 writes its own word at 4..7 instead of 0..3 and zeroes 16..27.
        EXPECT_EQ(Ob(4, 4), (Bytes{0xEB, 0x90, 0x12, 0xE0}));
        EXPECT_EQ(Ob(8, 4), encrypt ? Bytes(4, 0xFF) : (Bytes{0x72, 0x85, 0x92, 0x76}));
        EXPECT_EQ(Ob(16, 12), Bytes(12, 0x00));
        EXPECT_EQ(Ob(28, 12), Bytes(12, 0xFF)); // whatever code was typed
        EXPECT_EQ(S->ProtectFlags, encrypt ? 0x82 : 0x02);
        EXPECT_EQ(S->OptionsB & 0x10, 0x10);
        EXPECT_EQ(S->OptionsB & 0x20, encrypt ? 0x20 : 0x00);
    }
}

TEST_F(ProtectionTest, NoProtectionAndTheShortAndLongCodeTexts) {
    S->OptionsB = 0x10;
    // Level 0 clears ProtectFlags and the OptionsB bits 0x30 and erases 0..7 and 28..47, yet still
    // writes the 8..11 word.
    TakeProtectionDialog(*S, 0, false, "");
    EXPECT_EQ(S->ProtectFlags, 0);
    EXPECT_EQ(S->OptionsB & 0x30, 0);
    EXPECT_EQ(Ob(0, 8), Bytes(8, 0xFF));
    EXPECT_EQ(Ob(8, 4), (Bytes{0x72, 0x85, 0x92, 0x76}));
    EXPECT_EQ(Ob(28, 20), Bytes(20, 0xFF));
    // With ProtectFlags at 0, this family leaves OptionsB's 0x10 bit clear even when true is
    // passed.
    ApplyProtectionSetting(*S, true);
    EXPECT_EQ(S->OptionsB & 0x10, 0);
    // A 36-character code without blanks fills 28..45; 46 and 47 stay 0xFF.
    TakeProtectionDialog(*S, 0, false, std::string(36, '1'));
    EXPECT_EQ(Ob(28, 18), Bytes(18, 0x11));
    EXPECT_EQ(Ob(46, 2), Bytes(2, 0xFF));
    // Byte 48 lies past the code area and stays 0xFF.
    EXPECT_EQ(S->OptionBytes[48], 0xFF);
}

TEST_F(ProtectionTest, ReadProtectionOfTheOtherFamilies) {
    // On family 0x40 the bool alone decides: true gives ProtectFlags 4 and sets OptionsB's 0x10
    // bit, and false clears both.
    S->ChipFamily = 0x40;
    ApplyProtectionSetting(*S, true);
    EXPECT_EQ(S->ProtectFlags, 4);
    EXPECT_EQ(S->OptionsB & 0x10, 0x10);
    ApplyProtectionSetting(*S, false);
    EXPECT_EQ(S->ProtectFlags, 0);
    EXPECT_EQ(S->OptionsB & 0x10, 0);
    // On family 0x20, ProtectFlags drops to 0 even with true, and none of the first 128 option
    // bytes is written.
    S->ChipFamily = 0x20;
    S->ProtectFlags = 0x10;
    ApplyProtectionSetting(*S, true);
    EXPECT_EQ(S->ProtectFlags, 0);
    const Bytes before = Ob(0, 128);
    EXPECT_EQ(before, Bytes(128, 0xFF));
}

TEST_F(ProtectionTest, ImageImportTakesTheWordsAndErasesThem) {
    const uint8_t words[] = {0x23, 0x15, 0x40, 0xED, 0, 0, 0, 0,
                             0x72, 0x85, 0x92, 0x76, 1, 2, 3, 4};
    // The words are placed at 0x410..0x41F. The marks at 0x40F and 0x420 just outside show that
    // the erase covers exactly those sixteen bytes.
    std::copy(std::begin(words), std::end(words), S->FlashImage.Edit().begin() + 0x410);
    S->FlashImage.Edit()[0x40F] = 0xAA;
    S->FlashImage.Edit()[0x420] = 0xBB;
    TakeProtectionFromImage(*S);
    EXPECT_EQ(S->ProtectFlags, 0x81);
    for (uint32_t a = 0x410; a <= 0x41F; ++a)
        ASSERT_EQ(S->FlashImage[a], 0xFF) << a;
    EXPECT_EQ(S->FlashImage[0x40F], 0xAA);
    EXPECT_EQ(S->FlashImage[0x420], 0xBB);
    // Importing from the image sets only the flags. The option bytes wait for the dialog or the
    // apply step.
    EXPECT_EQ(Ob(0, 128), Bytes(128, 0xFF)); // option bytes untouched

    // Level 2 word alone; no encryption word.
    const uint8_t level2[] = {0, 0, 0, 0, 0xEB, 0x90, 0x12, 0xE0};
    std::copy(std::begin(level2), std::end(level2), S->FlashImage.Edit().begin() + 0x410);
    TakeProtectionFromImage(*S);
    EXPECT_EQ(S->ProtectFlags, 0x02);
    // Nothing there (the bytes read 0xFF now).
    S->ProtectFlags = 0x81;
    TakeProtectionFromImage(*S);
    EXPECT_EQ(S->ProtectFlags, 0);
}

TEST_F(ProtectionTest, OptionChecksum) {
    ComputeOptionChecksum(*S);
    // 0x08F7 is nine summed bytes of 0xFF (9 * 255 = 2295), all of them erased after the
    // selection. OptSumInv is the complement.
    EXPECT_EQ(S->OptSum, 0x08F7);
    EXPECT_EQ(S->OptSumInv, 0xF708);
    // Bytes 2, 4, ... 14 are not summed; bytes past 15 neither.
    S->OptionBytes[2] = 0;
    S->OptionBytes[14] = 0;
    S->OptionBytes[16] = 0;
    ComputeOptionChecksum(*S);
    EXPECT_EQ(S->OptSum, 0x08F7);
    S->OptionBytes[0] = 0x01;
    S->OptionBytes[15] = 0x10;
    ComputeOptionChecksum(*S);
    // Byte 0 drops from 0xFF to 0x01 and byte 15 from 0xFF to 0x10, lowering the sum by 0xFE and
    // 0xEF.
    EXPECT_EQ(S->OptSum, 0x08F7 - 0xFE - 0xEF);
    EXPECT_EQ(S->OptSumInv, S->OptSum ^ 0xFFFF);
}

TEST_F(ProtectionTest, DialogOpensOnlyForASelectedHC32F46xPart) {
    // CanSetProtection needs both a selected chip and family 0x30. Family 0x42 is refused, and so
    // is a fresh state with family 0x30 but no selection.
    EXPECT_TRUE(CanSetProtection(*S));
    S->ChipFamily = 0x42;
    EXPECT_FALSE(CanSetProtection(*S));
    auto fresh = std::make_unique<ConsoleState>();
    fresh->SetStartDefaults();
    fresh->ChipFamily = 0x30;
    EXPECT_FALSE(CanSetProtection(*fresh));
}

TEST_F(ProtectionTest, DialogShowsTheSelectedState) {
    // After a selection: no protection and twelve FF groups.
    EXPECT_EQ(ProtectionDialogItem(*S), 0);
    EXPECT_EQ(SecurityCodeText(*S), "FF FF FF FF FF FF FF FF FF FF FF FF ");
    // Items 0 and 2 offer twelve FF groups without a trailing blank, and item 1 offers the shipped
    // code.
    EXPECT_EQ(SecurityCodeForItem(0), "FF FF FF FF FF FF FF FF FF FF FF FF");
    EXPECT_EQ(SecurityCodeForItem(2), "FF FF FF FF FF FF FF FF FF FF FF FF");
    EXPECT_EQ(SecurityCodeForItem(1), ShippedSecurityCode);
    S->ProtectFlags = 3;
    // Flags 3, with both level bits set, still give item 2.
    EXPECT_EQ(ProtectionDialogItem(*S), 2);
}

} // namespace
