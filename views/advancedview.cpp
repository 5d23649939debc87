// The advanced page: one fixed text.
#include "views/advancedview.h"

#include <QLabel>
#include <QVBoxLayout>

namespace dolv {

CAdvanced::CAdvanced(QWidget* parent) : CDOLVViewBase(kWindowId, parent) {
  auto* text = new QLabel(QStringLiteral("ADVANCED - TODO"));
  text->setObjectName(QStringLiteral("advancedText"));
  // In a layout, so that the page asks for the room its text needs (and scrolls where it does not get it).
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(10, 10, 10, 10);
  layout->addWidget(text);
  layout->addStretch();
}

void CAdvanced::SetDolvData(const CDolvDevice*, CDolvDataVector*, CDolvSelection*) {}

}  // namespace dolv
