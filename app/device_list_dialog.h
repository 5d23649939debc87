// The device list dialog (form 139): the user picks the device to open and keeps the device list: new, edit,
// remove, copy and paste, documents, log-folder export and import, and the order of the devices by drag and drop.
// Every change goes to the database first; the list changes only when the database took it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <QDialog>
#include <QTreeWidget>

#include "app/device_store.h"
#include "app/log_folder_transfer.h"
#include "logdata/dolvdevice.h"

class QAction;
class QLineEdit;
class QMenu;
class QMimeData;
class QPushButton;

namespace dolv {

struct AppSettings;
class CDolvList;

// The MIME type a dragged device row travels in; its payload names the process, the row and the device id,
// never an address.
inline constexpr const char* kDeviceRowMimeType = "application/x-dolv-listviewdata";

// Columns of the device list.
enum DeviceListColumn : int { kColName = 0, kColDescription, kColSync, kColDocs, kColDate, kColCount };

// The list control of the dialog: rows are dragged within it to reorder the devices. Drops that do not come
// from this list itself are refused.
class CListViewBox : public QTreeWidget {
  Q_OBJECT
 public:
  explicit CListViewBox(CDolvList* owner, QWidget* parent = nullptr);

  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
  Qt::DropActions supportedDropActions() const override { return Qt::MoveAction; }

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  bool Acceptable(const QDropEvent* event) const;
  CDolvList* m_owner = nullptr;
};

class CDolvList : public QDialog {
  Q_OBJECT
 public:
  // store: the device list and its database (the application's when null); current: the device to preselect;
  // startWithNew: New is clicked right after the dialog shows; settings: where the sort state and the filter are
  // remembered (the application's when null).
  CDolvList(DeviceStore* store, const CDolvDevice& current, bool startWithNew, QWidget* parent = nullptr,
            AppSettings* settings = nullptr);
  ~CDolvList() override;

  bool OnInitDialog();
  int exec() override;

  void OnNew();
  void OnOpen();
  void OnEdit();
  void OnRemove();
  void OnCopy();
  void OnPaste();
  void OnDocuments();
  void OnExportLogfiles();
  void OnImportFolder();
  void OnImportArchive();
  void OnClearFilter();
  void OnChangeFilter();
  void OnColumnClick(int column);

  // Moves the dragged row of the payload to the target row (below the last row: to the end). False, and
  // nothing moved, for a payload that is not a row of this list.
  bool DropRow(const QMimeData* data, int targetRow);

  // On exit with OK: the chosen device.
  CDolvDevice current;
  // The dialog's own clipboard for Copy and Paste.
  CDolvDevice copied;
  std::string filter;
  int32_t sortColumn = -1;
  uint8_t sortAscending = 1;

  CListViewBox* List() const { return m_list; }
  QLineEdit* FilterEdit() const { return m_filter; }
  QPushButton* Button(int id) const;
  QMenu* ContextMenu();
  // The device of a row; null without one.
  CDolvDevice* DeviceOfRow(int row) const;
  int SelectedRow() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FillList();
  void SortDevices();
  void SelectDevice(const std::string& id);
  void SelectRow(int row);
  void UpdateButtons();
  void AddDeviceWithDialog(const CDolvDevice* start, bool paste);
  CDolvDevice* SelectedDevice() const;
  void RemoveFolder(const CDolvDevice& device, bool deleteFiles);
  void UpdateContextMenu();

  DeviceStore* m_store = nullptr;
  AppSettings* m_settings = nullptr;
  bool m_startWithNew = false;
  bool m_initialised = false;
  // Every device of the list in the dialog's order; the rows are the ones that pass the filter.
  std::vector<CDolvDevice*> m_order;
  CLogFolderTransfer m_transfer;

  CListViewBox* m_list = nullptr;
  QLineEdit* m_filter = nullptr;
  QPushButton* m_clear = nullptr;
  QPushButton* m_open = nullptr;
  QPushButton* m_close = nullptr;
  QPushButton* m_new = nullptr;
  QPushButton* m_edit = nullptr;
  QPushButton* m_remove = nullptr;
  QMenu* m_menu = nullptr;
  std::vector<std::pair<int, QAction*>> m_actions;
};

// Runs the device list dialog over the application's device list; true with the chosen device in chosen when
// it ended with Open on a device. Not shown (false) while another program keeps the list from being read. startWithNew: the configuration dialog for a new device opens at once,
// its address preset from current's.
bool RunDeviceListDialog(CDolvDevice& chosen, const CDolvDevice& current, QWidget* parent = nullptr,
                         bool startWithNew = false);

}  // namespace dolv
