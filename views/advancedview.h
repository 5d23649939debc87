// The advanced page: a placeholder with a fixed text that takes no part in the data flow.
#pragma once
#include "app/view_base.h"

namespace dolv {

class CAdvanced : public CDOLVViewBase {
  Q_OBJECT
 public:
  static constexpr int kWindowId = 162;
  explicit CAdvanced(QWidget* parent = nullptr);
  // Does nothing: the page neither copies the device nor reads its report header.
  void SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) override;
};

}  // namespace dolv
