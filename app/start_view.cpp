// The start view (form 154).
#include "app/start_view.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "app/main_frame.h"
#include "res/resource_ids.h"

namespace dolv {

// Stacks a text, the device button and an empty extra label at the top of the page, and sends the
// button's click to OnChooseDevice, which asks the application for a device and then has the main
// frame show it.
CStartConf::CStartConf(QWidget* parent) : CDOLVViewBase(IDD_START, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  auto* text = new QLabel(QText(IDS_START_TEXT));
  text->setObjectName(ResName(IDC_START_TEXT));
  text->setWordWrap(true);
  auto* button = new QPushButton(QText(IDS_START_CHOOSE));
  button->setObjectName(ResName(IDC_CHOOSE_DEVICE));
  button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* extra = new QLabel;
  extra->setObjectName(ResName(IDC_START_EXTRA));
  layout->addWidget(text);
  layout->addWidget(button);
  layout->addWidget(extra);
  layout->addStretch();
  connect(button, &QPushButton::clicked, this, &CStartConf::OnChooseDevice);
}

void CStartConf::OnChooseDevice() {
  CDOLVViewApp* app = GetDolvApp();
  // A choice that does not succeed leaves the frame and this view as they are.
  if (!app || !app->ChooseDevice()) return;
  if (CMainFrame* frame = app->MainFrame()) {
    // The tasks are shown before the device page is selected, and both steps are skipped while no
    // main frame exists.
    frame->ShowTasks(true);
    frame->OnSelectView(ID_VIEW_DEVICE);
  }
}

}  // namespace dolv
