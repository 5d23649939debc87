// The link static of the about box and the help page.
#include "app/hyperlink.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QUrl>

#include <unistd.h>

#include <cstdio>

#include "app/app_messages.h"
#include "app/frame_strings.h"

namespace dolv {
namespace {

struct LinkError {
  int code;
  unsigned text;
};
// A code without a row, such as 4, falls through to the unknown-error text in HyperlinkErrorText.
constexpr LinkError kLinkErrors[] = {
    {0, IDS_LINK_OUT_OF_RESOURCES},   {2, IDS_LINK_FILE_NOT_FOUND},    {3, IDS_LINK_PATH_NOT_FOUND},
    {5, IDS_LINK_ACCESS_DENIED},      {8, IDS_LINK_OUT_OF_MEMORY},     {11, IDS_LINK_BAD_FORMAT},
    {26, IDS_LINK_SHARING_VIOLATION}, {27, IDS_LINK_ASSOC_INCOMPLETE}, {28, IDS_LINK_DDE_TIMEOUT},
    {29, IDS_LINK_DDE_FAIL},          {30, IDS_LINK_DDE_BUSY},         {31, IDS_LINK_NO_ASSOCIATION},
    {32, IDS_LINK_DLL_NOT_FOUND},
};
// One above the highest failure code, so it passes the "code > 32" test in OpenHyperlink.
constexpr int kOpened = 33;

}  // namespace

int ShellOpenLink(const QString& url) {
  const QUrl target(url);
  // Blank or malformed input ends here as 2, before the file system or the desktop is asked.
  if (url.trimmed().isEmpty() || !target.isValid()) return 2;
  if (target.isLocalFile()) {
    // The desktop's opener reports success as soon as it starts, so a missing file is found here.
    const QFileInfo file(target.toLocalFile());
    // For a missing /a/b.txt the result is 2 while /a exists and 3 when /a is missing too.
    if (!file.exists()) return file.absoluteDir().exists() ? 2 : 3;
    if (::access(file.absoluteFilePath().toLocal8Bit().constData(), R_OK) != 0) return 5;
  }
  // The desktop gives only yes or no, so every refusal becomes 31.
  return QDesktopServices::openUrl(target) ? kOpened : 31;
}

std::string HyperlinkErrorText(int code) {
  for (const LinkError& e : kLinkErrors)
    if (e.code == code) return Text(e.text);
  char buf[512];
  // The looked-up text serves as the format and may consume only the one int; output beyond 511
  // characters is cut.
  std::snprintf(buf, sizeof buf, Text(IDS_LINK_UNKNOWN_ERROR).c_str(), code);
  return buf;
}

bool OpenHyperlink(const QString& url) {
  const int code = ShellOpenLink(url);
  if (code > 32) return true;
  QApplication::beep();
  ShowMessage(MessageIcon::Exclamation,
              Text(IDS_UNABLE_OPEN_HYPERLINK) + HyperlinkErrorText(code) + "\n\n" + url.toStdString());
  return false;
}

CHyperLink::CHyperLink(QWidget* parent) : QLabel(parent) {
  hoverColor = palette().color(QPalette::Highlight);
  setCursor(Qt::PointingHandCursor);
  SetUnderline(true);
}

// Call it once text or URL is set: the constructor applies no link colour, so this does. With text
// "Help" and no URL, "Help" becomes both target and tooltip.
void CHyperLink::Attach() {
  if (m_url.isEmpty()) m_url = text();
  if (text().isEmpty()) setText(m_url);
  setToolTip(m_url);
  adjustSize();
  ApplyColor();
}

// Replaces the caption as well, and leaves the visited state as it was.
void CHyperLink::SetURL(const QString& url) {
  m_url = url;
  setText(url);
  setToolTip(url);
  adjustSize();
}

void CHyperLink::SetVisited(bool visited) {
  m_visited = visited;
  ApplyColor();
}

void CHyperLink::SetUnderline(bool underline) {
  m_underline = underline;
  QFont f = font();
  f.setUnderline(underline);
  setFont(f);
}

QColor CHyperLink::CurrentColor() const { return m_hovering ? hoverColor : m_visited ? visitedColor : linkColor; }

// Recolours through the palette role QLabel draws its text with. A change to the public colour
// fields shows only when this next runs.
void CHyperLink::ApplyColor() {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, CurrentColor());
  setPalette(p);
  update();
}

bool CHyperLink::GotoURL() {
  if (!OpenHyperlink(m_url)) return false;
  SetVisited(true);
  return true;
}

void CHyperLink::enterEvent(QEnterEvent* e) {
  m_hovering = true;
  ApplyColor();
  QLabel::enterEvent(e);
}

void CHyperLink::leaveEvent(QEvent* e) {
  m_hovering = false;
  ApplyColor();
  QLabel::leaveEvent(e);
}

// Releasing outside the label cancels the click. This only emits the signal; opening the URL is
// left to whoever connects to it. The base handler runs afterwards, so a slot must not delete the
// label directly.
void CHyperLink::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(e);
}

}  // namespace dolv
