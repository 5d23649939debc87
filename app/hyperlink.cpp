// The link static of the about box and the help page.
#include "app/hyperlink.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMouseEvent>
#include <QUrl>

#include "app/app_messages.h"
#include "app/frame_strings.h"

namespace dolv {

CHyperLink::CHyperLink(QWidget* parent) : QLabel(parent) {
  hoverColor = palette().color(QPalette::Highlight);
  setCursor(Qt::PointingHandCursor);
  SetUnderline(true);
}

void CHyperLink::Attach() {
  if (m_url.isEmpty()) m_url = text();
  if (text().isEmpty()) setText(m_url);
  setToolTip(m_url);
  adjustSize();
  ApplyColor();
}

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

void CHyperLink::ApplyColor() {
  QPalette p = palette();
  p.setColor(QPalette::WindowText, CurrentColor());
  setPalette(p);
  update();
}

bool CHyperLink::GotoURL() {
  if (QDesktopServices::openUrl(QUrl(m_url))) {
    SetVisited(true);
    return true;
  }
  QApplication::beep();
  ShowMessage(MessageIcon::Exclamation, Text(IDS_UNABLE_OPEN_HYPERLINK) + m_url.toStdString());
  return false;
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

void CHyperLink::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(e);
}

}  // namespace dolv
