/*
 * Holds the part-name box text and reacts to changes of it. Once a chip has been selected, a
 * changed name clears the loaded image flag and option bytes, applies the family settings and
 * returns the controls to show. DevButtonBegin and DevButtonFinish bracket the chip dialog: the
 * finish step copies McuName into the box, and only a real change runs PartNameChanged, before the
 * flash and OTP size captions are formatted.
 */
#include "target/PartSelection.h"

#include "target/ConsoleState.h"
#include "text/text.h"

namespace {

// The main window's log line: "> " + long time + " " + text.
void LogLine(ConsoleState& S, const std::string& t) {
    std::string line = "> " + text::LongTimeText(text::LocalNow()) + " " + t;
    S.InfoLog.push_back(line);
    S.View->LogAppended(line);
}

} // namespace

std::string McuNameModel::ShownText() const {
    size_t chars = 0;
    for (size_t i = 0; i < text_.size(); ++i) {
        const auto b = static_cast<unsigned char>(text_[i]);
        // Counts only bytes that begin a UTF-8 character, skipping the 10xxxxxx continuation
        // bytes. The cut falls just before the lead byte of the 17th character.
        if ((b & 0xC0) != 0x80) {
            if (chars == ShownChars) return text_.substr(0, i);
            ++chars;
        }
    }
    return text_;
}

bool McuNameModel::SetText(const std::string& t) {
    // The comparison uses t whole, before the cut at its first zero character.
    if (t == text_) return false;
    text_ = t.substr(0, t.find('\0'));
    return true;
}

std::optional<PartControls> PartNameChanged(ConsoleState& S, const std::string& boxText) {
    if (S.ChipSelected == 0) return std::nullopt;
    PartControls c;
    S.SavedFlashKb = S.FlashKb;
    c.EmptyHexViewer = true;
    S.ImageLoaded = 0;
    c.ButtonOptVisible = true;
    c.ChkBoxEnROPVisible = false;
    c.ChkBoxEnROPChecked = false;
    c.ChkBoxTrimQDNVisible = false;
    LogLine(S, "Chip \"" + boxText + "\" has been selected!");
    ClearOptionBytes(S);
    ApplyChipFamilySettings(S, c);
    c.CheckBoxOTPVisible = S.HasOtp != 0;
    c.CheckBoxOTPChecked = false;
    c.OtpMenuItemsVisible = S.HasOtp != 0;
    return c;
}

void DevButtonBegin(ConsoleState& S) {
    S.ProjectAux = 4;
}

DevButtonOutcome DevButtonFinish(ConsoleState& S, McuNameModel& box) {
    DevButtonOutcome r;
    r.NameChanged = box.SetText(S.McuName);
    if (r.NameChanged) r.Controls = PartNameChanged(S, box.Text());
    r.lbFlashSizeCaption = text::Format("%dK", S.FlashKb);
    // OtpSize 0 shows "NILL"; 512 shows "512Byte".
    r.lbEEPSizeCaption = S.OtpSize != 0 ? text::Format("%dByte", S.OtpSize) : std::string("NILL");
    return r;
}
