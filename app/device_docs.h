// Documents of a device: files linked to it in table links, optionally copied into the "Docs" folder of its
// device folder. The documents dialog adds, removes and opens them; the documents page of the main window lists
// the current device's documents and opens them.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QDialog>

#include "app/device_store.h"
#include "app/view_base.h"
#include "logdata/dolvdevice.h"
#include "logdata/dolvlink.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QTreeWidget;

namespace dolv {

template <class Widget>
class CElided;

// Bit of a device's flags that says it has documents (shown in the device list's Docs column).
inline constexpr int32_t kFlagHasDocuments = 1;
inline constexpr const char* kDocumentsFolderName = "Docs";

// Opens a document with the desktop's handler; tests install their own. True when it was handed over.
using DocumentOpener = std::function<bool(const std::string& path)>;
void SetDocumentOpener(DocumentOpener opener);
// Asks for the file to add; an empty text means nothing was chosen. The file dialog unless a test installs its
// own chooser.
using DocumentChooser = std::function<std::string(QWidget* parent)>;
void SetDocumentChooser(DocumentChooser chooser);

// "<dst>/Docs" of the device; empty when the device has no absolute folder (copies would land in whatever the
// current folder is).
std::string DocumentsFolder(const CDolvDevice& device);
// True when the file lies inside the device's documents folder, compared by path components after resolving
// ".", ".." and symbolic links of the folders on the way ("/d/dev1/Docs" does not hold "/d/dev10/Docs/x").
bool IsInDocumentsFolder(const CDolvDevice& device, const std::string& path);

enum class AddDocumentResult { Added, NoDevice, CopyFailed, DatabaseFailed };
// Links the chosen file to the device with a new link id and value 0. With copy the link names a copy in the
// documents folder (created when missing) under a name no other file there has ("name (2).ext" and so on); a
// file that already lies in that folder is linked where it is. When the row cannot be written, a copy made
// here is removed again. The written link goes to link.
AddDocumentResult AddDocument(DeviceStore& store, const CDolvDevice& device, const std::string& chosen, bool copy,
                              CDolvLink& link);
// Asked before a copy in the device's documents folder is deleted, with its path; true deletes it.
using DeleteCopyQuestion = std::function<bool(const std::string& path)>;
// Deletes the link row; only then, and only when the file lies in the device's documents folder, no other link
// row names it and deleteCopy (when given) agrees, deletes the file itself. A file anywhere else is never
// deleted. False when the row could not be deleted (nothing changed).
bool RemoveDocument(DeviceStore& store, const CDolvDevice& device, const CDolvLink& link,
                    bool* fileDeleted = nullptr, const DeleteCopyQuestion& deleteCopy = {});
// Opens the document; an empty path does nothing. A missing file or a refused open shows "Unable to open file."
// and gives false.
bool OpenDocument(const std::string& path);

// The dialog that manages one device's documents. Every change is written to the database at once; OK and
// Cancel only close. Remove asks before it deletes a copy in the device folder (the copy may be the only one).
class CDolvDocs : public QDialog {
  Q_OBJECT
 public:
  // Without a store the application's device store is used.
  CDolvDocs(CDolvDevice* device, QWidget* parent = nullptr, DeviceStore* store = nullptr);
  ~CDolvDocs() override;

  // Fills the dialog; false without a device or store (exec then ends with Cancel at once).
  bool OnInitDialog();
  int exec() override;

  void OnAdd();
  void OnRemove();
  void OnOpen();

  QTreeWidget* List() const { return m_list; }
  QCheckBox* CopyBox() const { return m_copy; }
  QPushButton* RemoveButton() const { return m_remove; }
  QPushButton* OpenButton() const { return m_open; }
  // The rows read and added while the dialog is open, in list order.
  const std::vector<CDolvLink>& Links() const { return m_links; }

 private:
  void FillList();
  void UpdateButtons();
  const CDolvLink* SelectedLink() const;

  CDolvDevice* m_device = nullptr;
  DeviceStore* m_store = nullptr;
  std::vector<CDolvLink> m_links;
  QTreeWidget* m_list = nullptr;
  CElided<QLabel>* m_label = nullptr;  // names the device: a long name is cut, never widens the dialog
  QCheckBox* m_copy = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_remove = nullptr;
  QPushButton* m_open = nullptr;
};

// Runs the documents dialog for the device, then recomputes its documents flag from the links table and writes
// the device's row. The dialog's result.
int EditDeviceDocuments(CDolvDevice& device, QWidget* parent = nullptr, DeviceStore* store = nullptr);

// The documents page of the main window (form 185): the current device's documents, opened from the list.
class CDocs : public CDOLVViewBase {
  Q_OBJECT
 public:
  static constexpr int kWindowId = 185;

  explicit CDocs(QWidget* parent = nullptr);
  ~CDocs() override;

  // Lists the documents of the device handed over; each call replaces the rows.
  void SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) override;
  void OnOpen();

  // Tests point the page at their own store; otherwise the application's.
  void SetStore(DeviceStore* store) { m_store = store; }

  QTreeWidget* List() const { return m_list; }
  QPushButton* OpenButton() const { return m_open; }
  const std::vector<CDolvLink>& Links() const { return m_links; }

 private:
  DeviceStore* Store() const;

  DeviceStore* m_store = nullptr;
  std::vector<CDolvLink> m_links;
  QTreeWidget* m_list = nullptr;
  QPushButton* m_open = nullptr;
};

void RegisterDocumentsView();

}  // namespace dolv
