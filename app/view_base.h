// The base of every page of the main window: device, log sets and view description handed over on activation,
// a status hint, channel labels for exports and the per-device print settings.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QWidget>

#include "app/report_header.h"
#include "logdata/dolvData.h"
#include "logdata/dolvSelection.h"
#include "logdata/dolvdevice.h"

namespace dolv {

class CUserMessageEvent;

// The frame's log sets, one per device configuration, in the order first met; owned by the frame.
using CDolvDataVector = std::vector<std::unique_ptr<CDolvData>>;

class CDOLVViewBase : public QWidget {
  Q_OBJECT
 public:
  // The page's form id becomes its window id and its objectName.
  CDOLVViewBase(int windowId, QWidget* parent = nullptr);
  ~CDOLVViewBase() override;

  int WindowId() const { return m_windowId; }
  int CommandId() const { return m_commandId; }
  int PreviousCommandId() const { return m_prevCommandId; }
  void SetCommandIds(int command, int previous) {
    m_commandId = command;
    m_prevCommandId = previous;
  }

  // Called by the frame at each activation and before a report. The base keeps a copy of the device and reads
  // its report header from "dolvdev.ini" in the device's folder; a device without folder reads nothing (the
  // program never touches a "dolvdev.ini" in whatever the current folder is).
  virtual void SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection);
  // Text for status pane 0 while the page is active; false: none.
  virtual bool GetStatusHint(std::string& text);
  // Column head of an export: "S<s>.M<m>." + kind ("Volt", "Temp", "Byp", "Imp"), or "S<s>.Curr" /
  // "S<s>.ACCurr" for currents, then the suffix.
  virtual std::string GetChannelLabel(int stringNo, int moduleNo, int valueType, const std::string& suffix) const;
  // Number of zoom levels the page offers (the chart view); 0 for pages without zoom.
  virtual int ZoomLevelCount() const { return 0; }

  // Told by the frame after every device load what that load has to say beyond "Ready" (loading cancelled,
  // files left out); empty when nothing. The text belongs to the loaded device until the next load.
  virtual void SetLoadNotice(const std::string& notice) { (void)notice; }

  // Commands routed to the active page (print, print preview, print settings). True when handled.
  virtual bool OnCommand(int id);
  // Whether the page enables a routed command; false for commands it does not handle.
  virtual bool IsCommandEnabled(int id) const;
  // The check state of a command that shows one (1 on, 0 off); -1 for commands the page does not check.
  virtual int CommandCheck(int id) const {
    (void)id;
    return -1;
  }
  // Numbered messages sent to the page; true when handled (result set in the event).
  virtual bool OnUserMessage(CUserMessageEvent& msg);

  // Print settings of the page's device; the statistics report (command 1102) hides the figures and options.
  void OnPrintSettings();
  // Runs the print-settings editor on a copy of the header; on OK saves and keeps it. A save that fails is told
  // with the file's name (or, when the device's folder is gone, with the folder's), and the dialog stays open
  // with the entries so that OK can save them again. False without a device folder, on Cancel, or when saving
  // failed. The folder is never made here.
  bool EditPrintSettings(bool enableFigures, bool showPrintOptions);
  // The device has a folder and it exists now (not deleted by hand since the device was opened): the report
  // header is kept there, so Print Settings and "Customize report ..." are offered only then.
  bool HasDeviceFolder() const;
  // The device names a folder that is not there now (deleted, moved or renamed by hand, or never made).
  bool DeviceFolderMissing() const { return !m_device.dst.empty() && !HasDeviceFolder(); }
  // Called by the frame's idle refresh: the page greys what needs the device's folder, and says so where it
  // does, for as long as the folder is missing.
  virtual void FollowDeviceFolder() {}

  const CDolvDevice& Device() const { return m_device; }
  const ReportHeader& Header() const { return m_header; }

  // Where the page sends its messages: the application's main frame unless a test put another receiver.
  void SetFrameTarget(QObject* target) { m_frameTarget = target; }
  QObject* FrameTarget() const;
  intptr_t SendToFrame(uint32_t message, uintptr_t wParam, intptr_t lParam);

 protected:
  bool event(QEvent* e) override;

  int m_windowId = 0;
  int m_commandId = 0;
  int m_prevCommandId = 0;
  CDolvDevice m_device;
  ReportHeader m_header;
  QObject* m_frameTarget = nullptr;
};

// A page whose content comes later: only its window id.
class CEmptyView : public CDOLVViewBase {
  Q_OBJECT
 public:
  using CDOLVViewBase::CDOLVViewBase;
  void SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) override;
};

// Pages register how they are made; a form id without a factory gets an empty page.
using ViewFactory = std::function<CDOLVViewBase*(QWidget* parent)>;
void RegisterViewFactory(int windowId, ViewFactory factory);
CDOLVViewBase* MakeView(int windowId, QWidget* parent);

// The print-settings editor: edits the header in place, true on OK. The default runs the print settings dialog;
// tests install their own.
using PrintSettingsEditor = std::function<bool(ReportHeader& header, bool enableFigures, bool showPrintOptions,
                                               QWidget* parent)>;
void SetPrintSettingsEditor(PrintSettingsEditor editor);

}  // namespace dolv
