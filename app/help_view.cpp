// The help page (form 163); the frame does not create it.
#include "app/help_view.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "app/dolv_app.h"
#include "app/frame_strings.h"
#include "app/hyperlink.h"
#include "res/resource_ids.h"
#include "support/path.h"

namespace dolv {

// Builds a page of three links and an about button. The first link and the button go through the
// application object, while the other two open their own stored targets. The application is looked
// up again at each click, so without one those two controls do nothing.
CHelp::CHelp(QWidget* parent) : CDOLVViewBase(IDD_HELP, parent) {
  auto* layout = new QVBoxLayout(this);
  const int ids[3] = {IDC_HELP_FILE_LINK, IDC_HELP_LINK_1, IDC_HELP_LINK_2};
  const QString texts[3] = {QText(IDS_HELP_VIEW_FILE), QText(IDS_ABOUT_WEB_TEXT), QText(IDS_ABOUT_MAIL_TEXT)};
  // The first target stays empty because that link's click runs OnHelp instead of opening a
  // target.
  const std::string targets[3] = {std::string(), Text(IDS_ABOUT_WEB_TARGET), Text(IDS_ABOUT_MAIL_TARGET)};
  // Taken once at construction: a later change of the data folder or help file setting does not
  // reach m_helpPath, which stays empty without an application.
  if (CDOLVViewApp* app = GetDolvApp()) m_helpPath = qstd::PathJoin(app->DataFolder, app->Settings.HelpFile);
  for (int i = 0; i < 3; ++i) {
    auto* l = new CHyperLinkEx;
    l->setObjectName(ResName(ids[i]));
    l->setText(texts[i]);
    l->caption = texts[i].toStdString();
    l->target = targets[i];
    l->Attach();  // the link's own text is its URL until a target says otherwise
    m_links[i] = l;
    layout->addWidget(l);
  }
  connect(m_links[0], &CHyperLink::clicked, this, [] {
    if (CDOLVViewApp* app = GetDolvApp()) app->OnHelp();
  });
  // Starts at 1, since link 0 has its own handler above.
  for (int i = 1; i < 3; ++i)
    connect(m_links[i], &CHyperLink::clicked, this, [l = m_links[i]] {
      // The target is read at the click, so a changed one takes effect; the link is marked visited
      // only when opening succeeded.
      if (OpenHyperlink(QString::fromStdString(l->target))) l->SetVisited(true);
    });
  auto* about = new QPushButton(QText(IDS_HELP_ABOUT));
  about->setObjectName(ResName(IDC_HELP_ABOUT));
  about->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(about, &QPushButton::clicked, this, [] {
    if (CDOLVViewApp* app = GetDolvApp()) app->OnAppAbout();
  });
  layout->addWidget(about);
  layout->addStretch();
}

void CHelp::SetDolvData(const CDolvDevice*, CDolvDataVector*, CDolvSelection*) {
  for (CHyperLinkEx* l : m_links) l->update();
}

// Matches by the object name set in the constructor. Null for an id that is not one of the three
// links, the about button's included.
CHyperLinkEx* CHelp::Link(int id) const {
  for (CHyperLinkEx* l : m_links)
    if (l->objectName() == ResName(id)) return l;
  return nullptr;
}

}  // namespace dolv
