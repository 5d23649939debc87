// The documents page inside the started viewer: reached by its navigation command, listing the documents of
// the device that is open, and following the device when another one is opened.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTreeWidget>

#include "app/device_docs.h"
#include "app/tests/qt_test_env.h"
#include "res/resource_ids.h"
#include "views/register_views.h"

using namespace dolv;

namespace {

class DocumentsInFrame : public ViewerFixture {
 protected:
  void SetUp() override {
    ViewerFixture::SetUp();
    RegisterViews();
    ASSERT_TRUE(Start());
    SetDocumentOpener([this](const std::string& path) {
      opened.push_back(path);
      return true;
    });
  }
  void TearDown() override {
    SetDocumentOpener({});
    ViewerFixture::TearDown();
    RegisterViewFactory(CDocs::kWindowId, nullptr);
  }

  // A generated device of one day, entered in the viewer's database.
  CDolvDevice StoredDevice(const std::string& name) {
    CDolvDevice dev = Device(name);
    devgen::DeviceSpec spec;
    spec.days = 1;
    devgen::WriteDevice(dev.dst, spec);
    EXPECT_TRUE(app().Store.AddDevice(dev));
    return dev;
  }
  std::string Document(const std::string& name) {
    const std::string path = dir_.file(name);
    WriteText(path, name);
    return path;
  }
  CDocs* ShowDocuments() {
    frame().OnSelectView(ID_VIEW_DOCUMENTS);
    return qobject_cast<CDocs*>(frame().ActiveView());
  }
  static std::vector<std::string> Rows(const CDocs* page) {
    std::vector<std::string> out;
    const QTreeWidget* list = page->findChild<QTreeWidget*>(ResName(IDC_DOCS_LIST));
    for (int i = 0; list && i < list->topLevelItemCount(); ++i)
      out.push_back(list->topLevelItem(i)->text(0).toStdString());
    return out;
  }

  std::vector<std::string> opened;
};

}  // namespace

TEST_F(DocumentsInFrame, TheOpenDevicesDocumentsAreListedAndOpened) {
  const CDolvDevice north = StoredDevice("north");
  const CDolvDevice south = StoredDevice("south");
  CDolvLink link;
  ASSERT_EQ(AddDocument(app().Store, north, Document("north-wiring.pdf"), true, link), AddDocumentResult::Added);
  const std::string copied = link.path;
  EXPECT_EQ(copied, north.dst + "/Docs/north-wiring.pdf");
  ASSERT_EQ(AddDocument(app().Store, south, Document("south-manual.pdf"), false, link), AddDocumentResult::Added);

  ASSERT_GT(app().LoadDevice(north), 0u);
  CDocs* page = ShowDocuments();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->WindowId(), 185);
  EXPECT_EQ(frame().CaptionText().toStdString(), "north - Documents");
  EXPECT_EQ(Rows(page), std::vector<std::string>{copied});
  auto* open = page->findChild<QPushButton*>(ResName(IDC_DOCS_OPEN));
  ASSERT_NE(open, nullptr);
  ASSERT_TRUE(open->isEnabled());
  open->click();
  EXPECT_EQ(opened, std::vector<std::string>{copied});

  // Another device opened while the page is shown: the page follows it at the next activation.
  ASSERT_GT(app().LoadDevice(south), 0u);
  ASSERT_EQ(ShowDocuments(), page);
  EXPECT_EQ(Rows(page), std::vector<std::string>{dir_.file("south-manual.pdf")});
  ASSERT_GT(app().LoadDevice(north), 0u);
  ShowDocuments();
  EXPECT_EQ(Rows(page), std::vector<std::string>{copied});
  EXPECT_EQ(page->Links().size(), 1u);
  EXPECT_TRUE(messages.empty());
}
