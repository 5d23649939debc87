// The help page: links to the help file and two further targets, and the about box.
#pragma once
#include <string>

#include "app/view_base.h"

namespace dolv {

class CHyperLinkEx;

class CHelp : public CDOLVViewBase {
  Q_OBJECT
 public:
  explicit CHelp(QWidget* parent = nullptr);
  // Only redraws the links: the page shows nothing of the device.
  void SetDolvData(const CDolvDevice* device, CDolvDataVector* sets, CDolvSelection* selection) override;
  const std::string& HelpFilePath() const { return m_helpPath; }
  CHyperLinkEx* Link(int id) const;

 private:
  std::string m_helpPath;
  CHyperLinkEx* m_links[3] = {};
};

}  // namespace dolv
