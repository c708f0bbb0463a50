// The main window's file commands and image views: object files, the saved
// image, option-byte and OTP data files, project files, and the two hex views.
#include <QCheckBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>

#include "FileDialogHook.h"
#include "HexViewModel.h"
#include "MessageHook.h"
#include "SetOfsAddr.h"
#include "TK3xQDNxFiles.h"
#include "TK3xQDNxMain.h"
#include "link/HdlZAxComRT.h"
#include "project/HdlPrjRdWtRT.h"
#include "project/ImageFiles.h"
#include "target/ConsoleState.h"
#include "target/ProtectionSet.h"
#include "text/text.h"

namespace {

QString Q(const std::string& s) {
    return QString::fromStdString(s);
}

// A text as a box shows it: up to its first zero character.
QString Shown(const std::string& s) {
    // If there is no zero character, find returns npos and the whole text is kept.
    return Q(s.substr(0, s.find('\0')));
}

// Callers preselect index 5, the last pair, "All Hex/Binary Files". The ';' after "*.S19" is
// dropped by the parser.
const char* const OpenDialog1Filter =
    "All Files (*.*)|*.*|All Binary Files (*.Bin)|*.Bin|All Intel Hex Files (*.Hex)|*.Hex|"
    "All Motorola Hex Files(*.S19)|*.S19;|All Hex/Binary Files (*.Hex,*.S1*,*.Bin)|"
    "*.Hex;*.S1*;*.Bin";
// The index chosen here is handed to SaveImageFile as the file format: 1 binary, 2 Intel hex, 3
// S-record.
const char* const SaveDialog1Filter = "All Binary Files(*.BIN)|*.BIN|Intel Hex Files(*.HEX)|*.HEX|"
                                      "Motorola S-record Files(*.mot)|*.S19";
const char* const OpenDialogOtpFilter =
    "All Binary Files (*.Bin)|*.bin|All Object Files(*.S19,*.HEX)|*.S19;*.HEX|"
    "All Hex/Binary Files (*.HEX,*.S1*,*.Bin)|*.Hex;*.S1*;*.Bin";

// A file dialog of the window. Like the designer's dialogs, each one keeps
// the filter the operator chose last (kept as a property of the window).
bool RunFileDialog(TTorvekQDNxFRM& W, const char* name, bool save, const char* title,
                   const char* filter, int firstIndex, const char* defaultExt,
                   std::string& fileName, int* chosenIndex = nullptr) {
    // The key is per dialog name, for example "FilterIndex.OpenDialog1". Every command that uses
    // the same name shares the last choice: all three object and option-byte loads use
    // OpenDialog1, and the image, option-byte and OTP saves use SaveDialog1.
    const QByteArray key = QByteArray("FilterIndex.") + name;
    FileDialogRequest r;
    r.Save = save;
    r.Title = QString::fromUtf8(title);
    r.Filter = QString::fromUtf8(filter);
    const QVariant last = W.property(key.constData());
    // firstIndex applies only until the first accepted dialog.
    r.FilterIndex = last.isValid() ? last.toInt() : firstIndex;
    r.DefaultExt = defaultExt;
    QString chosen;
    if (!FileDialogHook::Current().Run(&W, r, chosen)) return false;
    // The choice is stored only on acceptance, so a cancel keeps the earlier one.
    W.setProperty(key.constData(), r.FilterIndex);
    fileName = chosen.toStdString();
    if (chosenIndex) *chosenIndex = r.FilterIndex;
    return true;
}

bool NeedSelectedPart(TTorvekQDNxFRM& W) {
    if (W.State().ChipSelected) return true;
    MessageHook::Current().Information(&W, "请先选择芯片型号！");
    return false;
}

// A failure shows an error box. A success with a message shows an information box. A success with
// an empty message shows nothing.
void ShowNotice(TTorvekQDNxFRM& W, const FileOutcome& o) {
    if (!o.Ok)
        MessageHook::Current().Error(&W, Q(o.Message));
    else if (!o.Message.empty())
        MessageHook::Current().Information(&W, Q(o.Message));
}

void ShowOtpPage(TTorvekQDNxFRM& W, bool visible) {
    // The EEP tab doubles as the OTP page, and its caption is set each time it is shown.
    const int i = W.ViewPageCtrl->indexOf(W.TabSheetEEP);
    W.ViewPageCtrl->setTabVisible(i, visible);
    if (visible) W.ViewPageCtrl->setTabText(i, "OTP Data");
}

TFormOfsAddr& OffsetDialog(TTorvekQDNxFRM& W) {
    // The dialog is found among the window's direct children by object name. It is created at
    // first use, owned by the window, and reused after that.
    auto* d = W.findChild<TFormOfsAddr*>("FormOfsAddr", Qt::FindDirectChildrenOnly);
    if (!d) d = new TFormOfsAddr(W.State(), &W);
    return *d;
}

void ShowOptionBytes(TTorvekQDNxFRM&) {
    // The option-byte display shows nothing.
}

} // namespace

namespace files {

HexViewModel& HexModel(QTableView* grid) {
    // If the grid already holds a HexViewModel, it is reused, so repeated fills do not create
    // models.
    auto* m = qobject_cast<HexViewModel*>(grid->model());
    if (!m) {
        QAbstractItemModel* old = grid->model();
        m = new HexViewModel(grid);
        grid->setModel(m);
        // The old model is deleted only if the grid owned it, and deleteLater defers the deletion
        // to the event loop.
        if (old && old->parent() == grid) old->deleteLater();
    }
    return *m;
}

void FillFlashView(TTorvekQDNxFRM& W, uint32_t From, uint32_t To) {
    HexModel(W.HexViewer).SetRange(FlashViewRange(W.State(), From, To));
}

void EmptyFlashView(TTorvekQDNxFRM& W) {
    HexModel(W.HexViewer).Clear();
}

void RefreshFlashRows(TTorvekQDNxFRM& W, uint32_t Offset) {
    HexViewModel& m = HexModel(W.HexViewer);
    const HexViewRange& r = m.Range();
    if (!r.Data()) return;
    const ConsoleState& S = W.State();
    // The sum is 64-bit so FlashStart + Offset cannot wrap. With base 0x08000000 and offset 0x24,
    // the row is 2, and rows 2 and 3 are repainted. Addresses below the base are ignored.
    const uint64_t address = static_cast<uint64_t>(S.FlashStart) + Offset;
    if (address < r.BaseAddress) return;
    m.RefreshRows(static_cast<uint32_t>((address - r.BaseAddress) / 16), 2);
}

void ShowOtpDataWithSums(TTorvekQDNxFRM& W, bool computeSums) {
    ShowOtpPage(W, true);
    // LoadOTPDataFile1Click passes false, after LoadOtpDataFile has handled the sums.
    if (computeSums) ComputeOtpSums(W.State());
    HexModel(W.EEPDataView).SetRange(OtpViewRange(W.State(), true));
}

void FillOtpView(TTorvekQDNxFRM& W) {
    ConsoleState& S = W.State();
    // There are three cases. With OTP data, the sums are computed and the view shows the data.
    // With no OTP area, the page is hidden and the view emptied. With an OTP area but no data, the
    // page shows OtpViewRange(S, false).
    if (S.HasOtp) {
        ShowOtpDataWithSums(W, true);
    } else if (S.OtpSize == 0) {
        ShowOtpPage(W, false);
        HexModel(W.EEPDataView).Clear();
    } else {
        ShowOtpPage(W, true);
        HexModel(W.EEPDataView).SetRange(OtpViewRange(S, false));
    }
}

void RefreshImageViews(TTorvekQDNxFRM& W) {
    ConsoleState& S = W.State();
    // Sums are reported for the whole flash range, and the flash view is filled over that same
    // range, FlashStart to FlashEnd.
    ReportImageSums(S, S.FlashStart, S.FlashEnd);
    FillFlashView(W, S.FlashStart, S.FlashEnd);
    FillOtpView(W);
    W.ViewPageCtrl->setCurrentIndex(0);
}

void ShowProjectSettings(TTorvekQDNxFRM& W) {
    const ProjectSettingsView v = ProjectSettingsOf(W.State());
    // Ticking a box here runs its handler as the operator's click would.
    W.CheckBoxSN->setChecked(v.CheckBoxSN);
    W.GainEdit->setText(Q(v.GainEdit));
    W.ChkBoxSNDP->setChecked(v.ChkBoxSNDP);
    W.SNOrderChk->setChecked(v.SNOrderChk);
    W.RadioGpVolt->SetItemIndex(v.RadioGpVolt);
    W.CheckBoxOpt->setChecked(v.CheckBoxOpt);
    W.CheckBoxOTP->setChecked(v.CheckBoxOTP);
    W.ChkBoxBlkEr->setChecked(v.ChkBoxBlkEr);
    W.ChkBoxAuto->setChecked(v.ChkBoxAuto);
    W.SpinEditIn->setValue(v.SpinEditIn);
    W.SpinEditOut->setValue(v.SpinEditOut);
    W.SpinEditVddTim->setValue(v.SpinEditVddTim);
    W.SpinEditRstTim->setValue(v.SpinEditRstTim);
    W.SpinEditRTM->setValue(v.SpinEditRTM);
    W.ChkBoxVDD->setChecked(v.ChkBoxVDD);
    W.RadioGrpRST->SetItemIndex(v.RadioGrpRST);
    W.CheckBoxRun->setChecked(v.CheckBoxRun);
    W.ChkBoxRunSHT->setChecked(v.ChkBoxRunSHT);
    // CheckBoxCtrl is set twice, before and after SpinEditNum, so its handler sees both values in
    // this order.
    W.CheckBoxCtrl->setChecked(v.CheckBoxCtrlFirst);
    W.SpinEditNum->setValue(v.SpinEditNum);
    W.CheckBoxCtrl->setChecked(v.CheckBoxCtrl);
    // SNEdit[0] is filled before AddrEdit and the other serial edits after it. Any handlers
    // therefore run in that order.
    W.SNEdit[0]->setText(Q(v.SNEdit[0]));
    W.AddrEdit->setText(Q(v.AddrEdit));
    for (size_t i = 1; i < 4; ++i)
        W.SNEdit[i]->setText(Q(v.SNEdit[i]));
}

} // namespace files

// ---------------------------------------------------------------- object files

void TTorvekQDNxFRM::FileOpenBtnClick() {
    if (!NeedSelectedPart(*this)) return;
    std::string name;
    if (!RunFileDialog(*this, "OpenDialog1", false, "", OpenDialog1Filter, 5, "*.BIN", name))
        return;
    // fresh is true here, which replaces the image; SpdBtnLoadMoreClick passes false to add to it.
    LoadObjectFileCommand(name, true);
}

void TTorvekQDNxFRM::SpdBtnLoadMoreClick() {
    if (!NeedSelectedPart(*this)) return;
    std::string name;
    if (!RunFileDialog(*this, "OpenDialog1", false, "", OpenDialog1Filter, 5, "*.BIN", name))
        return;
    LoadObjectFileCommand(name, false);
}

void TTorvekQDNxFRM::LoadObjectFileCommand(const std::string& name, bool fresh) {
    // LoadObjectFile calls this when it needs the BIN offset. The dialog is filled by FormShow and
    // run through the hook, so tests can answer it.
    const FileOutcome o = LoadObjectFile(S, name, fresh, [this] {
        TFormOfsAddr& d = OffsetDialog(*this);
        d.FormShow();
        MessageHook::Current().RunDialog(&d);
    });
    if (o.Ok) {
        // Only a fresh load changes the product name. The flash view then covers only the loaded
        // data, DataStart to DataEnd.
        if (fresh) ProductEdit->setText(Shown(S.ObjectFileName));
        files::FillFlashView(*this, S.DataStart, S.DataEnd);
        files::FillOtpView(*this);
        ViewPageCtrl->setCurrentIndex(0);
    }
    // The notice comes after the views are updated, and it appears on failure as well.
    ShowNotice(*this, o);
}

void TTorvekQDNxFRM::FileSaveBtnClick() {
    // With no image there is nothing to save, and the command returns without a message.
    if (!S.ImageLoaded) return;
    std::string name;
    // Receives the chosen 1-based filter, which selects the file format.
    int filter = 1;
    if (!RunFileDialog(*this, "SaveDialog1", true, "", SaveDialog1Filter, 1, "*.bin", name,
                       &filter))
        return;
    ShowNotice(*this, SaveImageFile(S, name, filter));
}

// ---------------------------------------------------------------- option bytes and OTP data

void TTorvekQDNxFRM::LoadOptionByteFile1Click() {
    if (!NeedSelectedPart(*this)) return;
    std::string name;
    if (!RunFileDialog(*this, "OpenDialog1", false, "", OpenDialog1Filter, 5, "*.BIN", name))
        return;
    const FileOutcome o = LoadOptionByteFile(S, name);
    if (o.Ok) ShowOptionBytes(*this);
    ShowNotice(*this, o);
}

void TTorvekQDNxFRM::SaveOptionByte1Click() {
    std::string name;
    if (!RunFileDialog(*this, "SaveDialog1", true, "", SaveDialog1Filter, 1, "*.bin", name)) return;
    ShowNotice(*this, SaveOptionByteFile(S, name));
}

void TTorvekQDNxFRM::ShowOptionByte1Click() {
    if (CheckBoxOpt->isVisible()) ShowOptionBytes(*this);
}

void TTorvekQDNxFRM::LoadOTPDataFile1Click() {
    if (!NeedSelectedPart(*this)) return;
    std::string name;
    if (!RunFileDialog(*this, "OpenDialogOTP", false, "", OpenDialogOtpFilter, 1, "*.bin", name))
        return;
    // ShowOtpDataWithSums is passed false here, so it does not compute the sums again.
    const FileOutcome o = LoadOtpDataFile(S, name); // logs the load and the sums
    if (o.Ok) files::ShowOtpDataWithSums(*this, false);
    ShowNotice(*this, o);
}

void TTorvekQDNxFRM::SaveOTPDatatoFile1Click() {
    std::string name;
    if (!RunFileDialog(*this, "SaveDialog1", true, "", SaveDialog1Filter, 1, "*.bin", name)) return;
    ShowNotice(*this, SaveOtpDataFile(S, name));
}

// ---------------------------------------------------------------- project files

void TTorvekQDNxFRM::SavetoProjectFile1Click() {
    // The checks run before the dialog, so the operator is not asked for a name that cannot be
    // used.
    if (!S.ChipSelected) {
        MessageHook::Current().Information(this, "未选择芯片型号！");
        return;
    }
    if (!S.ImageLoaded) {
        MessageHook::Current().Information(this, "未加载目标文件！");
        return;
    }
    std::string name;
    if (!RunFileDialog(*this, "SaveDialogPrj", true, "Save to Torvek310xx Project File",
                       "Torvekxx Project File(*.tvpj)|*.tvp", 1, "*.TVP", name))
        return;
    // Bit 0 is ChkBoxSNDP and bit 2 is SNOrderChk: both ticked gives 5.
    S.SnViewFlags =
        static_cast<uint8_t>((ChkBoxSNDP->isChecked() ? 1 : 0) + (SNOrderChk->isChecked() ? 4 : 0));
    // The collection may still write the protection code words: the checksum
    // is taken from the option bytes that are saved.
    if (!RunCollectSettings()) return;
    ComputeOptionChecksum(S);
    const ProjectWriteResult w = WriteProjectFile(S, name, S.DeviceTypeCode);
    if (!w.Ok) {
        MessageHook::Current().Error(this, Q(w.Message));
        return;
    }
    // On success, the writer's message is shown and also added to the information log.
    MessageHook::Current().Plain(this, Q(w.Message));
    LogInfoLine(S, w.Message);
}

void TTorvekQDNxFRM::SpdBtnLdPrjClick() {
    std::string name;
    if (!RunFileDialog(*this, "OpenDialogPrj", false, "Open Torvek310xx Project File",
                       "Torvekxx Project Files(*.tvp)|*.tvp", 1, "*.TVP", name))
        return;
    // The log line is written before the read, so it appears whatever the outcome.
    LogInfoLine(S, text::Format("Load Kalmet Project file of \"%s\" at ", name.c_str()) +
                       text::ShortDateText(text::LocalNow()));
    // The job changes only when the whole file was good.
    const ProjectReadResult r = ReadProjectFile(S, name);
    // Only a file that cannot be opened gets an error box. Every other status shows its message in
    // a plain box, and any status other than PrjStatusOk stops here.
    if (r.Status == PrjStatusCannotOpen)
        MessageHook::Current().Error(this, Q(r.Message));
    else
        MessageHook::Current().Plain(this, Q(r.Message));
    if (r.Status != PrjStatusOk) return;
    // The image now comes from the project, and its file range is set to the whole flash range.
    S.ImageFromObjectFile = 0;
    DecodeProjectConfig(S);
    S.FileStart = S.FlashStart;
    S.FileEnd = S.FlashEnd;
    S.ChipSelected = 1;
    // A loaded job is a new part for the window, even when the box already
    // shows its name: the part-name change handler always runs and applies
    // the family settings.
    SetPartNameText(S.McuName, true);
    // The saved job's read protection, which the change handler cleared.
    const ProjectProtection prot = ProjectProtectionOf(S);
    // This is applied after SetPartNameText because the change handler clears the protection.
    S.ProtectFlags = prot.ProtectFlags;
    if (prot.EnableReadProtect) ChkBoxEnROP->setChecked(true);
    ProductEdit->setText(Shown(S.ObjectFileName));
    // Status panel 2 shows the object file's name up to its first zero character.
    StatusPanelText(2, S.ObjectFileName.substr(0, S.ObjectFileName.find('\0')));
    ApplyProjectImages(S);
    files::RefreshImageViews(*this);
    files::ShowProjectSettings(*this);
    ShowOptionBytes(*this);
    // ImageLoaded is set only after the images, views and settings are all in place.
    S.ImageLoaded = 1;
}
