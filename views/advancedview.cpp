// The advanced page: one fixed text.
#include "views/advancedview.h"

#include <QLabel>

namespace dolv {

CAdvanced::CAdvanced(QWidget* parent) : CDOLVViewBase(kWindowId, parent) {
  auto* text = new QLabel(QStringLiteral("ADVANCED - TODO"), this);
  text->setObjectName(QStringLiteral("advancedText"));
  text->move(10, 10);
}

void CAdvanced::SetDolvData(const CDolvDevice*, CDolvDataVector*, CDolvSelection*) {}

}  // namespace dolv
