// A static text that acts as a link: link, visited and hover colours, underline, its URL as tooltip.
#pragma once
#include <string>

#include <QColor>
#include <QLabel>

namespace dolv {

class CHyperLink : public QLabel {
  Q_OBJECT
 public:
  explicit CHyperLink(QWidget* parent = nullptr);

  // An empty URL takes the text, an empty text takes the URL (as when the control is attached).
  void Attach();
  void SetURL(const QString& url);
  QString URL() const { return m_url; }
  void SetVisited(bool visited);
  bool IsVisited() const { return m_visited; }
  bool IsHovering() const { return m_hovering; }
  void SetUnderline(bool underline);
  // The colour the text has now: hover, else visited, else link.
  QColor CurrentColor() const;
  // Opens the URL with the desktop; marks the link visited, or beeps and says why it could not.
  bool GotoURL();

  QColor linkColor{0, 0, 238};
  QColor visitedColor{85, 26, 139};
  QColor hoverColor;

 signals:
  void clicked();

 protected:
  void enterEvent(QEnterEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  void ApplyColor();

  QString m_url;
  bool m_hovering = false;
  bool m_visited = false;
  bool m_underline = true;
};

// Opens a link's target with the desktop and answers in the shell's result codes, which the link messages are
// keyed by: above 32 when it opened; 2 a file that is not there (in a folder that is), 3 a folder that is not
// there, 5 a file that cannot be read, 31 nothing on the desktop that opens it.
int ShellOpenLink(const QString& url);
// The text of a failure code; "Unknown Error (%d) occurred." for a code without its own text.
std::string HyperlinkErrorText(int code);
// Opens the target; when that fails, beeps and says why ("Unable to open hyperlink:", the reason, the target).
bool OpenHyperlink(const QString& url);

// A link whose owner fills in a target and a caption and opens the target itself.
class CHyperLinkEx : public CHyperLink {
  Q_OBJECT
 public:
  using CHyperLink::CHyperLink;
  std::string target;
  std::string caption;
};

}  // namespace dolv
