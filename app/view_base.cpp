// The page base: data hand-over, channel labels, print settings and the page factory.
#include "app/view_base.h"

#include <cstdio>
#include <map>

#include "app/app_messages.h"
#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "app/main_frame.h"
#include "app/print_dialog.h"
#include "app/user_messages.h"
#include "res/resource_ids.h"
#include "res/string_ids.h"
#include "support/directory.h"
#include "support/path.h"

namespace dolv {
namespace {

// The map is built on the first call, so RegisterViewFactory works even when it runs from a static
// initialiser of another source file, before this file's own globals would exist.
std::map<int, ViewFactory>& Factories() {
  static std::map<int, ViewFactory> factories;
  return factories;
}

// Empty until SetPrintSettingsEditor fills it; while it is empty, EditPrintSettings runs the
// dialog.
PrintSettingsEditor& Editor() {
  static PrintSettingsEditor editor;
  return editor;
}

// The print settings dialog that saves on OK and stays open, the entries kept, when the save fails.
class CSavingPrintDlg : public CDOLVPrintDlg {
 public:
  CSavingPrintDlg(const ReportHeader& header, bool enableFigures, bool showPrintOptions, QWidget* parent,
                  std::function<bool(const ReportHeader&)> save)
      : CDOLVPrintDlg(header, enableFigures, showPrintOptions, parent), m_save(std::move(save)) {}
  void done(int result) override {
    // QDialog::done is what ends exec(), so returning before it keeps the dialog up. The header is
    // read before the base class runs, so it must already hold the user's entries here. An empty
    // save function lets OK close at once.
    if (result == QDialog::Accepted && m_save && !m_save(header)) return;
    CDOLVPrintDlg::done(result);
  }

 private:
  std::function<bool(const ReportHeader&)> m_save;
};

}  // namespace

CDOLVViewBase::CDOLVViewBase(int windowId, QWidget* parent) : QWidget(parent), m_windowId(windowId) {
  setObjectName(ResName(windowId));
}

CDOLVViewBase::~CDOLVViewBase() = default;

// A null device becomes an empty one, whose missing folder gives a default header and disables the
// print settings. The log sets and the selection are not kept here: a page that needs them
// overrides this and calls the base as well.
void CDOLVViewBase::SetDolvData(const CDolvDevice* device, CDolvDataVector*, CDolvSelection*) {
  m_device = device ? *device : CDolvDevice();
  if (!m_device.dst.empty()) ReadReportSettings(m_device.dst, &m_header);
  else m_header = ReportHeader();
}

QObject* CDOLVViewBase::FrameTarget() const {
  if (m_frameTarget) return m_frameTarget;
  if (CDOLVViewApp* app = GetDolvApp()) return app->MainFrame();
  return nullptr;
}

intptr_t CDOLVViewBase::SendToFrame(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  QObject* frame = FrameTarget();
  return frame ? SendUserMessage(frame, message, wParam, lParam) : 0;
}

bool CDOLVViewBase::GetStatusHint(std::string&) { return false; }

// String 2, module 5 gives "S2.M5.Volt" for type 1 and "S2.Curr" for type 5. An unknown type
// leaves "S2.M5." with the suffix behind it.
std::string CDOLVViewBase::GetChannelLabel(int stringNo, int moduleNo, int valueType,
                                           const std::string& suffix) const {
  char buf[64];
  std::snprintf(buf, sizeof buf, "S%d.M%d.", stringNo, moduleNo);
  std::string text = buf;
  switch (valueType) {
    case 1:
    case 10:
      text += "Volt";
      break;
    case 2:
      text += "Temp";
      break;
    case 3:
      text += "Byp";
      break;
    case 4:
      text += "Imp";
      break;
    case 5:
      // A current belongs to the whole string, so the text is replaced, not extended, and the
      // module number drops out.
      std::snprintf(buf, sizeof buf, "S%d.Curr", stringNo);
      text = buf;
      break;
    case 6:
      std::snprintf(buf, sizeof buf, "S%d.ACCurr", stringNo);
      text = buf;
      break;
    default:
      break;
  }
  return text + suffix;
}

bool CDOLVViewBase::OnCommand(int id) {
  if (id == ID_PRINT_SETTINGS) {
    OnPrintSettings();
    return true;
  }
  return false;
}

bool CDOLVViewBase::IsCommandEnabled(int id) const { return id == ID_PRINT_SETTINGS && HasDeviceFolder(); }

bool CDOLVViewBase::HasDeviceFolder() const {
  // Asked of the disk at each call, so the answer follows a folder that is deleted or comes back
  // while the page is open.
  return !m_device.dst.empty() && qwin::CQDirectory::DirectoryExists(m_device.dst);
}

bool CDOLVViewBase::OnUserMessage(CUserMessageEvent&) { return false; }

bool CDOLVViewBase::event(QEvent* e) {
  if (e->type() == CUserMessageEvent::EventType()) {
    // The cast is valid only because the event type was compared first.
    auto* msg = static_cast<CUserMessageEvent*>(e);
    msg->handled = OnUserMessage(*msg);
    msg->setAccepted(msg->handled);
    // The event ends here even when the page did not handle it; the sender reads the outcome from
    // the handled flag, not from this result.
    return true;
  }
  return QWidget::event(e);
}

void CDOLVViewBase::OnPrintSettings() {
  const bool flag = m_commandId != ID_VIEW_STATISTICS;
  EditPrintSettings(flag, flag);
}

bool CDOLVViewBase::EditPrintSettings(bool enableFigures, bool showPrintOptions) {
  if (m_device.dst.empty()) return false;
  // The lambda holds its own copy of the folder: if another device is handed over while the dialog
  // is up, the header still goes to the folder it was opened for.
  const std::string folder = m_device.dst;
  // A header that could not be saved would be gone at the next start: the user is told, with the file.
  auto save = [folder](const ReportHeader& header) {
    if (SaveReportSettings(folder, header)) return true;
    // A folder deleted meanwhile is not made again here: the user says whether it comes back.
    if (!qwin::CQDirectory::DirectoryExists(folder))
      ShowMessage(MessageIcon::Exclamation, TextF(IDS_REPORT_HEADER_FOLDER_MISSING, folder));
    else
      ShowMessage(MessageIcon::Exclamation, TextF(IDS_REPORT_HEADER_NOT_SAVED, qstd::PathJoin(folder, "dolvdev.ini")));
    return false;
  };
  // Editing works on a copy, so Cancel or a failed save leaves m_header as it was.
  ReportHeader copy = m_header;
  if (Editor()) {
    // An installed editor is asked once and its result saved here; a failed save ends the call
    // without another try.
    if (!Editor()(copy, enableFigures, showPrintOptions, this) || !save(copy)) return false;
  } else {
    CSavingPrintDlg dlg(copy, enableFigures, showPrintOptions, this, save);
    // Accepted means the header is already saved, since done() lets OK through only then.
    if (dlg.exec() != QDialog::Accepted) return false;
    copy = dlg.header;
  }
  m_header = copy;
  return true;
}

void CEmptyView::SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) {
  CDOLVViewBase::SetDolvData(device, sets, selection);
}

// A second registration for the same id replaces the first; an empty function makes MakeView fall
// back to the empty page.
void RegisterViewFactory(int windowId, ViewFactory factory) { Factories()[windowId] = std::move(factory); }

CDOLVViewBase* MakeView(int windowId, QWidget* parent) {
  auto it = Factories().find(windowId);
  if (it != Factories().end() && it->second) return it->second(parent);
  return new CEmptyView(windowId, parent);
}

void SetPrintSettingsEditor(PrintSettingsEditor editor) { Editor() = std::move(editor); }

}  // namespace dolv
