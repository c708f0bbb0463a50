/*
 * Builds the shared state with its flash image and project EEP staging buffer at full size and all
 * zero, and the view set to the silent one; SetStartDefaults then gives the chip settings and
 * channel flags the values the main window starts with.
 */
#include "target/ConsoleState.h"

ConsoleState::ConsoleState() : FlashImage(FlashImageSize, 0), PrjEepStaging(PrjEepStagingSize, 0), View(&silentView_) {}

void ConsoleState::SetStartDefaults() {
    OnlineCounter = 0;
    // Only the connection, mode, busy and block fields of each channel are reset; counters, the
    // operation code and buffers keep their values.
    for (auto& c : Chan) {
        c.ChanConnected = 0;
        c.ChanAuto = 0;
        c.ChanBusy = 0;
        c.ChanBlockLimit = 0;
        c.ChanBlock = 0;
    }
    OptionsA = 0x7C;
    // The geometry agrees with itself: 128 sectors of 1024 bytes make the 128 KB of FlashKb.
    FlashKb = 128;
    SectorSize = 1024;
    SectorCount = 128;
    DeviceTypeCode = 0x1C;
    ChipFamily = 0;
    PartIndex = 0;
    OtpSize = 0;
    ChipModeByte = 0x80;
    EnableReadProtect = 1;
    SnAddress = 0x08001FF0;
    OptionsB = 0;
    ProtectFlags = 0;
    OutputCtrl = 0;
    BlankCheckFlags = 0;
    FamilyClass = 0;
    ChipSelected = 0;
    ImageLoaded = 0;
    ImageFromObjectFile = 0;
}
