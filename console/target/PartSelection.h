// The main window's side of choosing a part: the part-name box (its text and
// change detection) and what the chip button and a change of the part name do
// to the shared settings and the family-specific controls.
#pragma once

#include <optional>
#include <string>

#include "target/HC32FxLxSet.h"

struct ConsoleState;

// The design text of the part-name box.
inline constexpr const char* McuNamePrompt = "请选择目标MCU的型号...";

// The part-name box MCUNameEdit. Setting a text that differs from the one the
// box holds is a change (the caller then runs PartNameChanged); setting the
// same text is none. The box keeps a text up to its first zero character. No
// length limit cuts the text.
class McuNameModel {
  public:
    static constexpr size_t ShownChars = 16;

    McuNameModel() : text_(McuNamePrompt) {}

    // The box's text: what the change handler, the log and the frames read.
    const std::string& Text() const { return text_; }
    // The text as the 16-character box shows it (UTF-8, cut after 16 characters).
    std::string ShownText() const;
    // Returns true when the text changed.
    bool SetText(const std::string& t);

  private:
    std::string text_;
};

// MCUNameEditChange: runs after every real change of the part-name box. Does
// nothing while no part was ever selected (nullopt); otherwise logs
// "Chip "<box text>" has been selected!", marks the image as not loaded, clears
// the option bytes, applies the family settings and returns the controls.
std::optional<PartControls> PartNameChanged(ConsoleState& S, const std::string& boxText);

// DevButtonClick, before the chip-selection dialog is shown.
void DevButtonBegin(ConsoleState& S);

struct DevButtonOutcome {
    // The part-name box changed (PartNameChanged ran).
    bool NameChanged = false;
    // Set when PartNameChanged did its work: the window applies these first.
    std::optional<PartControls> Controls;
    // lbFlashSize ("%dK"), set after the controls.
    std::string lbFlashSizeCaption;
    // lbEEPSize ("%dByte" or "NILL").
    std::string lbEEPSizeCaption;
};

// DevButtonClick, after the dialog has closed (whatever its result): copies
// McuName into the part-name box and runs PartNameChanged when that changed it.
DevButtonOutcome DevButtonFinish(ConsoleState& S, McuNameModel& box);
