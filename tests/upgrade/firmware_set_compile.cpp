// A firmware set as the generator writes one, compiled on its own: sound, or
// with one fault chosen by a macro that must keep it from compiling.
#include "Torvek310QDN_RV3.h"

namespace {

#ifdef SHORT_IMAGE // a line of image bytes lost
const uint8_t StoredImage[FirmwareImageSize - 16] = {};
#else
const uint8_t StoredImage[FirmwareImageSize] = {};
#endif

#ifdef SHORT_KEY_TABLE
const uint8_t KeyTable[FirmwareBlockCount - 1] = {};
#else
const uint8_t KeyTable[FirmwareBlockCount] = {};
#endif

} // namespace

extern const FirmwareSet CompiledSet;
const FirmwareSet CompiledSet(StoredImage, KeyTable, 0x96, 0x2B, 0xD4, 0x1234, 0x5678
#ifndef NO_KIND // the line that names the set's kind lost
                              ,
                              FirmwareKind::StandIn
#endif
);
