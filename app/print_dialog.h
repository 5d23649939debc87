// The print settings dialog: edits a device's report header; the three discharge figures are only shown.
#pragma once
#include <QDialog>

#include "app/report_header.h"

class QCheckBox;
class QDateTimeEdit;
class QLineEdit;
class QPlainTextEdit;

namespace dolv {

class CDOLVPrintDlg : public QDialog {
  Q_OBJECT
 public:
  CDOLVPrintDlg(const ReportHeader& header, bool enableFigures, bool showPrintOptions, QWidget* parent = nullptr);
  explicit CDOLVPrintDlg(QWidget* parent = nullptr);

  // The edited record; read it after OK.
  ReportHeader header;

  // Runs the dialog modally on the header; true (and the header updated) on OK.
  static bool Edit(ReportHeader& header, bool enableFigures, bool showPrintOptions, QWidget* parent);

 public slots:
  void accept() override;

 private:
  void Build();
  void Fill();

  bool m_enableFigures = false;
  bool m_showPrintOptions = false;
  QLineEdit* m_custname = nullptr;
  QLineEdit* m_custroom = nullptr;
  QDateTimeEdit* m_custdate = nullptr;
  QLineEdit* m_technician = nullptr;
  QLineEdit* m_upsname = nullptr;
  QLineEdit* m_upstype = nullptr;
  QLineEdit* m_dischcurr = nullptr;
  QLineEdit* m_ratedload = nullptr;
  QLineEdit* m_dischtime = nullptr;
  QPlainTextEdit* m_notes = nullptr;
  QCheckBox* m_showlegend = nullptr;
  QCheckBox* m_titleportrait = nullptr;
};

}  // namespace dolv
