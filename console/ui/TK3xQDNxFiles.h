// The image views and file commands of the main window (their slots are
// members of TTorvekQDNxFRM; these are the routines they share).
#pragma once

#include <cstdint>

class QTableView;
class TTorvekQDNxFRM;
class HexViewModel;

namespace files {

// The model of a hex view (installed on first use).
HexViewModel& HexModel(QTableView* grid);
// FillFlashView(From, To): the flash view shows the lines of From..To.
void FillFlashView(TTorvekQDNxFRM& W, uint32_t From, uint32_t To);
// The flash view cut to its header row.
void EmptyFlashView(TTorvekQDNxFRM& W);
// Redraws the two view rows of the lines at image index Offset and Offset + 16.
void RefreshFlashRows(TTorvekQDNxFRM& W, uint32_t Offset);
// The OTP view with its sums (computed here when computeSums is set).
void ShowOtpDataWithSums(TTorvekQDNxFRM& W, bool computeSums);
// The OTP view: with sums when HasOtp is set, hidden for OtpSize 0, else from EepStart.
void FillOtpView(TTorvekQDNxFRM& W);
// Report and views over the whole flash, then the first page.
void RefreshImageViews(TTorvekQDNxFRM& W);
// The main window's controls from the settings of a loaded project.
void ShowProjectSettings(TTorvekQDNxFRM& W);

} // namespace files
