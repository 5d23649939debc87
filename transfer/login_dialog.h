// The dialog that asks for a new user name and password after an adapter refused the stored ones.
#pragma once
#include <cstdint>
#include <string>

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace dolv {

class CUserPass : public QDialog {
  Q_OBJECT
 public:
  // message: the last error of the SFTP session (empty for FTP). Both edits start empty.
  explicit CUserPass(const std::string& message, QWidget* parent = nullptr);
  explicit CUserPass(QWidget* parent = nullptr);
  // Fills the user field (the name the adapter refused is offered again); the password field stays empty.
  void SetUserName(const std::string& name);
  // Wide enough for the contents and for the caption, which the window's title bar would cut.
  QSize sizeHint() const override;

  std::string password;
  std::string user;
  std::string message;
  int32_t alwaysUse = 0;  // 1 when "Always use for this connection" was ticked at OK

 public slots:
  void accept() override;

 private:
  QLineEdit* m_user = nullptr;
  QLineEdit* m_password = nullptr;
  QCheckBox* m_always = nullptr;
  QLabel* m_message = nullptr;
};

}  // namespace dolv
