/*
 * Checks the chip catalogue and the chip-selection flow against a table of expected series. Each
 * fixture test drives the state through DevButtonBegin, TakeChipSelection and DevButtonFinish, in
 * that order, then inspects the ConsoleState fields and the returned outcome. SetUp gives every
 * test a fresh state with start defaults, and a fixed clock makes the time in logged lines known.
 * Other tests cover the flash size read from a part name, what a repeated, typed or cancelled
 * selection keeps, and how the name box compares and shows padded or long names.
 */
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fixed_clock.h"
#include "target/ChipCatalogue.h"
#include "target/ConsoleState.h"
#include "target/PartSelection.h"
#include "text/text.h"

namespace {

// One catalogue series as the tests expect it: its name, the family, class and OptionsB bytes that
// every part of the series must set, and each part name with its flash size in KB.
struct ExpectedSeries {
    const char* name;
    uint8_t family, familyClass, optionsB;
    std::vector<std::pair<const char*, uint16_t>> parts;
};

// Kept in catalogue order, because the test pairs entry s with ChipCatalogue[s] by index. The part
// counts (7, 6, 7, 6, 9, 7, 6, 6, 5, 6, 6, 4) add up to the 75 checked at the end.
const std::vector<ExpectedSeries> Expected = {
    {"HC32F00xxx",
     0x00,
     0x80,
     0x00,
     {{"HC32F003C4UA", 16},
      {"HC32F003C4PA", 16},
      {"HC32F003C4PB", 16},
      {"HC32F005C6UA", 32},
      {"HC32F005C6PA", 32},
      {"HC32F005D6UA", 32},
      {"HC32F005C6PB", 32}}},
    {"HC32F0x0xxx",
     0x10,
     0x80,
     0x00,
     {{"HC32F030K8TA", 64},
      {"HC32F030K8UA", 64},
      {"HC32F030J8TA", 64},
      {"HC32F030E8PA", 64},
      {"HC32F030F8TA", 64},
      {"HC32F030H8TA", 64}}},
    {"HC32F17xxx",
     0x40,
     0x20,
     0x08,
     {{"HC32F170LATA", 128},
      {"HC32F170FAUA", 128},
      {"HC32F170JATA", 128},
      {"HC32F176PATA", 128},
      {"HC32F176JATA", 128},
      {"HC32F176MATA", 128},
      {"HC32F176KATA", 128}}},
    {"HC32F19xxx",
     0x42,
     0x20,
     0x08,
     {{"HC32F190FCUA", 256},
      {"HC32F190JCTA", 256},
      {"HC32F196JCTA", 256},
      {"HC32F196KCTA", 256},
      {"HC32F196MCTA", 256},
      {"HC32F196PCTA", 256}}},
    {"HC32F46xxx",
     0x30,
     0x10,
     0x00,
     {{"HC32F460PETB", 512},
      {"HC32F460PEHB", 512},
      {"HC32F460KETA", 512},
      {"HC32F460PCTB", 256},
      {"HC32F460KEUA", 512},
      {"HC32F460JETA", 512},
      {"HC32F460JEUA", 512},
      {"HC32F460KCTA", 256},
      {"HC32F460JCTA", 256}}},
    {"HC32L07xxx",
     0x10,
     0x80,
     0x00,
     {{"HC32L072PATA", 128},
      {"HC32L072KATA", 128},
      {"HC32L072JATA", 128},
      {"HC32L072FAUA", 128},
      {"HC32L073PATA", 128},
      {"HC32L073KATA", 128},
      {"HC32L073JATA", 128}}},
    {"HC32L11xxx",
     0x10,
     0x80,
     0x00,
     {{"HC32L110C6UA", 32},
      {"HC32L110C6PA", 32},
      {"HC32L110B6PA", 32},
      {"HC32L110C4UA", 16},
      {"HC32L110C4PA", 16},
      {"HC32L110B4PA", 16}}},
    {"HC32L13xxx",
     0x10,
     0x80,
     0x00,
     {{"HC32L130J8TA", 64},
      {"HC32L130J8UA", 64},
      {"HC32L136K8TA", 64},
      {"HC32L136F8UA", 64},
      {"HC32L136J8TA", 64},
      {"HC32L136E8PA", 64}}},
    {"HC32L15xxx",
     0x10,
     0x80,
     0x00,
     {{"HC32L150KATA", 128},
      {"HC32L150JATA", 128},
      {"HC32L150FAUA", 128},
      {"HC32L156KATA", 128},
      {"HC32L156JATA", 128}}},
    {"HC32L17xxx",
     0x40,
     0x20,
     0x08,
     {{"HC32L170FAUA", 128},
      {"HC32L170JAUA", 128},
      {"HC32L176PATA", 128},
      {"HC32L176MATA", 128},
      {"HC32L176KATA", 128},
      {"HC32L176JATA", 128}}},
    {"HC32L19xxx",
     0x42,
     0x20,
     0x08,
     {{"HC32L190FCUA", 256},
      {"HC32L190JCUA", 256},
      {"HC32L196PCTA", 256},
      {"HC32L196JCTA", 256},
      {"HC32L196MCTA", 256},
      {"HC32L196KCTA", 256}}},
    {"HC32F12xxx",
     0x20,
     0x08,
     0x08,
     {{"HC32F120H8TA", 64}, {"HC32F120F8TA", 64}, {"HC32F120H6TA", 32}, {"HC32F120F6TA", 32}}},
};

class CatalogueTest : public ::testing::Test {
  protected:
    // A fresh state per test, loaded with start defaults, so each selection starts from the same
    // fields.
    void SetUp() override {
        S = std::make_unique<ConsoleState>();
        S->SetStartDefaults();
    }
    // Pins the clock at 09:05:07, the time the selection log lines are expected to carry.
    testsupport::FixedClock clock{testsupport::ClockAt(9, 5, 7)};

    // The main window's chip button with the dialog confirming (series, part, name).
    DevButtonOutcome Choose(int series, int part, const std::string& name) {
        DevButtonBegin(*S);
        // EXPECT rather than ASSERT: a rejected selection still runs DevButtonFinish, and the test
        // goes on to report the fields it left.
        EXPECT_TRUE(TakeChipSelection(*S, series, part, name));
        return DevButtonFinish(*S, box);
    }

    std::unique_ptr<ConsoleState> S;
    // The name box that DevButtonFinish writes into. It is kept across Choose calls, so a second
    // identical choice finds the name already there.
    McuNameModel box;
};

TEST_F(CatalogueTest, EveryPartSelectsItsFamilyAndGeometry) {
    // ASSERT here, so the index-paired loop below never reads past either table.
    ASSERT_EQ(ChipCatalogue.size(), Expected.size());
    int total = 0;
    for (size_t s = 0; s < Expected.size(); ++s) {
        const auto& e = Expected[s];
        const auto& series = ChipCatalogue[s];
        EXPECT_STREQ(series.Name, e.name);
        ASSERT_EQ(series.Parts.size(), e.parts.size()) << e.name;
        // SeriesLastIndex is the part count minus one, for example 6 for the seven HC32F00xxx
        // parts.
        EXPECT_EQ(SeriesLastIndex(static_cast<int>(s)), e.parts.size() - 1);
        for (size_t p = 0; p < e.parts.size(); ++p, ++total) {
            const auto& [name, kb] = e.parts[p];
            SCOPED_TRACE(name);
            EXPECT_STREQ(series.Parts[p], name);
            // Setting OptionsA to 0xFF before each choice shows that the 0xF3 checked below comes
            // from the selection, whatever the previous part left.
            S->OptionsA = 0xFF;
            Choose(static_cast<int>(s), static_cast<int>(p), series.Parts[p]);
            EXPECT_EQ(S->McuName, name);
            EXPECT_EQ(S->ChipFamily, e.family);
            EXPECT_EQ(S->PartIndex, p);
            EXPECT_EQ(S->FamilyClass, e.familyClass);
            EXPECT_EQ(S->OptionsB, e.optionsB);
            EXPECT_EQ(S->FlashKb, kb);
            EXPECT_EQ(S->FlashStart, 0u);
            // FlashEnd is the last byte address. For a 16 KB part that is 16 * 1024 - 1 = 0x3FFF.
            EXPECT_EQ(S->FlashEnd, uint32_t{kb} * 1024 - 1);
            EXPECT_EQ(S->DataStart, 0u);
            EXPECT_EQ(S->DataEnd, S->FlashEnd);
            EXPECT_EQ(S->SectorSize, 1024);
            // With 1024-byte sectors, the sector count equals the size in KB.
            EXPECT_EQ(S->SectorCount, kb);
            EXPECT_EQ(S->SavedFlashKb, kb);
            EXPECT_EQ(S->ChipModeByte, 0x42);
            EXPECT_EQ(S->OptionsA, 0xF3);
            EXPECT_EQ(S->DeviceTypeCode, 0x1C);
            EXPECT_EQ(S->ChipSelFlag, 0x10);
        }
    }
    EXPECT_EQ(total, 75);
}

TEST(FlashSizeFromPartName, TenthCharacterGivesTheSize) {
    // The tenth character (index 9) picks the size: 4→16, 6→32, 8→64, A/B→128, C→256, D→384,
    // E→512, F→768, G/H→1024, I→2048, K→3072. A lower-case letter, a name shorter than ten
    // characters or an empty name gives 1024.
    const std::pair<const char*, uint16_t> cases[] = {
        {"HC32F003C4UA", 16},   {"HC32F005C6UA", 32},   {"HC32F030K8TA", 64},
        {"HC32F170LATA", 128},  {"HC32L110B6PA", 32},   {"HC32xxxxxBxx", 128},
        {"HC32F190FCUA", 256},  {"HC32xxxxxDxx", 384},  {"HC32F460PETB", 512},
        {"HC32xxxxxFxx", 768},  {"HC32xxxxxGxx", 1024}, {"HC32xxxxxHxx", 1024},
        {"HC32xxxxxIxx", 2048}, {"HC32xxxxxKxx", 3072}, {"hc32f460pctb", 1024},
        {"HC32F460Pe", 1024},   {"HC32F460P", 1024},    {"", 1024},
        {"HC32F460PC", 256},
    };
    for (const auto& [name, kb] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(FlashSizeFromPartName(name), kb);
    }
}

TEST_F(CatalogueTest, SelectionResetsPerPartFlagsAndClearsOptionBytes) {
    // Every per-part flag gets a nonzero value first, so each reset checked below is visible.
    S->ProtectFlags = 0x81;
    S->BlankCheckFlags = 1;
    S->OtpSize = 528;
    S->HasOtp = 0x80;
    S->ImageLoaded = 1;
    // Filling past byte 127 lets the check at index 128 show that the selection resets only the
    // first 128 bytes.
    S->OptionBytes.fill(0x12);
    // Series 4, part 3 is HC32F460PCTB, a 256 KB part.
    auto r = Choose(4, 3, "HC32F460PCTB");
    EXPECT_TRUE(r.NameChanged);
    ASSERT_TRUE(r.Controls);
    EXPECT_EQ(S->ProjectAux, 4);
    EXPECT_EQ(S->ProtectFlags, 0);
    EXPECT_EQ(S->BlankCheckFlags, 0);
    EXPECT_EQ(S->OtpSize, 0);
    EXPECT_EQ(S->HasOtp, 0);
    EXPECT_EQ(S->ImageLoaded, 0);
    EXPECT_EQ(S->ChipSelected, 1);
    EXPECT_EQ(S->FlashKb, 256);
    for (size_t i = 0; i < 128; ++i)
        ASSERT_EQ(S->OptionBytes[i], 0xFF) << i;
    EXPECT_EQ(S->OptionBytes[128], 0x12); // only the used bytes are cleared
    const PartControls& c = *r.Controls;
    EXPECT_TRUE(c.ButtonOptVisible);
    EXPECT_TRUE(c.ChkBoxEnROPVisible);
    EXPECT_FALSE(c.ChkBoxEnROPChecked);
    EXPECT_FALSE(c.ChkBoxTrimQDNVisible);
    EXPECT_FALSE(c.CheckBoxOptVisible);
    EXPECT_FALSE(c.CheckBoxOptChecked);
    EXPECT_EQ(c.RadioGpVoltIndex, 0);
    EXPECT_TRUE(c.RadioGpVoltEnabled);
    EXPECT_FALSE(c.CheckBoxOTPVisible);
    EXPECT_FALSE(c.OtpMenuItemsVisible);
    EXPECT_TRUE(c.EmptyHexViewer);
    // The part controls and the outcome carry the same size in two formats: "256 KB." and "256K".
    EXPECT_EQ(c.lbFlashSizeCaption, "256 KB.");
    EXPECT_EQ(r.lbFlashSizeCaption, "256K");
    // With OtpSize reset to 0 the EEP caption reads NILL. A nonzero OtpSize gives its byte count,
    // as the cancel test shows.
    EXPECT_EQ(r.lbEEPSizeCaption, "NILL");
    // A changed selection logs exactly one line, stamped with the fixed clock.
    ASSERT_EQ(S->InfoLog.size(), 1u);
    EXPECT_EQ(S->InfoLog[0], "> 09:05:07 Chip \"HC32F460PCTB\" has been selected!");

    // Series 11, part 0 is HC32F120H8TA. Its controls hide the option button that the HC32F460
    // part showed.
    r = Choose(11, 0, "HC32F120H8TA");
    ASSERT_TRUE(r.Controls);
    EXPECT_FALSE(r.Controls->ButtonOptVisible);
    EXPECT_EQ(S->ChipFamily, 0x20);
    EXPECT_EQ(S->OptionsB, 0x08);
    EXPECT_EQ(S->FamilyClass, 0x08);
}

TEST_F(CatalogueTest, TypedNameKeepsTheSelectedSeriesAndIndex) {
    // HC32F176MGTA is not in the catalogue (series 2, part 5 is HC32F176MATA). The typed name is
    // kept, family and index come from the positions, and the tenth character G gives 1024 KB, so
    // FlashEnd is 1024 * 1024 - 1.
    Choose(2, 5, "HC32F176MGTA");
    EXPECT_EQ(S->McuName, "HC32F176MGTA");
    EXPECT_EQ(S->ChipFamily, 0x40);
    EXPECT_EQ(S->PartIndex, 5);
    EXPECT_EQ(S->FlashKb, 1024);
    EXPECT_EQ(S->FlashEnd, 0xFFFFFu);
    // XYZ is shorter than ten characters, so its size falls back to 1024 KB.
    Choose(0, 0, "XYZ");
    EXPECT_EQ(S->McuName, "XYZ");
    EXPECT_EQ(S->FlashKb, 1024);
    // A series index below 0 or equal to SeriesCount is refused and leaves the name as it was.
    EXPECT_FALSE(TakeChipSelection(*S, -1, 0, "HC32F003C4UA"));
    EXPECT_FALSE(TakeChipSelection(*S, SeriesCount, 0, "HC32F003C4UA"));
    EXPECT_EQ(S->McuName, "XYZ");
}

TEST_F(CatalogueTest, SamePartAgainKeepsImageOptionBytesAndControls) {
    Choose(0, 0, "HC32F003C4UA");
    // The log length is recorded to show that the repeated choice logs nothing.
    const size_t lines = S->InfoLog.size();
    // Each of these is changed after the first choice, to tell which ones the repeat resets and
    // which it keeps.
    S->ImageLoaded = 1;
    S->OptionBytes[0] = 0x5A;
    S->ProtectFlags = 0x10;
    S->OptionsB = 0x31;
    S->FlashEnd = 0x1234;
    auto r = Choose(0, 0, "HC32F003C4UA");
    // The name is the same, so NameChanged is false and no controls come back: the part-specific
    // resets do not run.
    EXPECT_FALSE(r.NameChanged);
    EXPECT_FALSE(r.Controls);
    EXPECT_EQ(S->InfoLog.size(), lines);
    EXPECT_EQ(S->ImageLoaded, 1);
    EXPECT_EQ(S->OptionBytes[0], 0x5A);
    // The settings of the dialog's OK are taken again; the family settings are not.
    EXPECT_EQ(S->ProtectFlags, 0);
    EXPECT_EQ(S->OptionsB, 0);
    EXPECT_EQ(S->FlashEnd, 0x1234u);
    // The size caption is still given, from the 16 KB part.
    EXPECT_EQ(r.lbFlashSizeCaption, "16K");
}

TEST_F(CatalogueTest, CancelBeforeAnySelectionEmptiesTheBoxOnly) {
    // Begin and Finish with no TakeChipSelection between them stands for a cancelled dialog.
    DevButtonBegin(*S);
    auto r = DevButtonFinish(*S, box);
    // The box still reports a change, because its text goes from the prompt to empty.
    EXPECT_TRUE(r.NameChanged);
    EXPECT_FALSE(r.Controls);
    EXPECT_EQ(box.Text(), "");
    // The caption shows the size held in the state, 128K after the start defaults.
    EXPECT_EQ(r.lbFlashSizeCaption, "128K");
    EXPECT_EQ(S->ProjectAux, 4);
    EXPECT_TRUE(S->InfoLog.empty());
    // The EEP caption is rebuilt from OtpSize at each Finish, here 528 bytes.
    S->OtpSize = 528;
    EXPECT_EQ(DevButtonFinish(*S, box).lbEEPSizeCaption, "528Byte");
}

TEST(McuNameModel, ChangeOnlyOnRealChangeAndPaddedNames) {
    McuNameModel box;
    // A new box holds the prompt text.
    EXPECT_EQ(box.Text(), McuNamePrompt);
    EXPECT_EQ(box.ShownText(), McuNamePrompt);
    // SetText returns true only when the kept text actually changes.
    EXPECT_TRUE(box.SetText("HC32F003C4UA"));
    EXPECT_FALSE(box.SetText("HC32F003C4UA"));
    // A project's name is padded with zeros to 20 characters: a change against
    // the bare name, and the box keeps the name up to the first zero.
    const std::string padded = std::string("HC32F003C4UA") + std::string(8, '\0');
    EXPECT_TRUE(box.SetText(padded));
    EXPECT_EQ(box.Text(), "HC32F003C4UA");
    EXPECT_FALSE(box.SetText("HC32F003C4UA"));
    // A name longer than the box is kept whole; only the shown text is cut.
    const std::string longName = "HC32F460PETB-SPECIAL";
    EXPECT_TRUE(box.SetText(longName));
    EXPECT_EQ(box.Text(), longName);
    // The shown text is cut to 16 characters.
    EXPECT_EQ(box.ShownText(), "HC32F460PETB-SPE");
    EXPECT_FALSE(box.SetText(longName));
    // The cut counts characters, not bytes: sixteen Chinese characters, three bytes each in UTF-8,
    // are shown and the trailing XY is dropped.
    EXPECT_TRUE(box.SetText("型号型号型号型号型号型号型号型号XY"));
    EXPECT_EQ(box.ShownText(), "型号型号型号型号型号型号型号型号");
}

TEST_F(CatalogueTest, ProjectNameWithPaddingRunsTheChangeHandler) {
    Choose(0, 0, "HC32F003C4UA");
    S->ImageLoaded = 1;
    const std::string padded = std::string("HC32F003C4UA") + std::string(8, '\0');
    ASSERT_TRUE(box.SetText(padded));
    // Passing the box's text to PartNameChanged runs the part handler directly. It clears
    // ImageLoaded and logs the selection line again, even though the name is unchanged.
    auto c = PartNameChanged(*S, box.Text());
    ASSERT_TRUE(c);
    EXPECT_EQ(S->ImageLoaded, 0);
    EXPECT_EQ(S->InfoLog.back(), "> 09:05:07 Chip \"HC32F003C4UA\" has been selected!");
    // With HasOtp set, the returned controls show the OTP check box, unticked, and its menu items.
    S->HasOtp = 0x80;
    c = PartNameChanged(*S, box.Text());
    EXPECT_TRUE(c->CheckBoxOTPVisible);
    EXPECT_FALSE(c->CheckBoxOTPChecked);
    EXPECT_TRUE(c->OtpMenuItemsVisible);
}

} // namespace
