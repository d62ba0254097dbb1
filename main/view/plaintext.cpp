#include "plaintext.h"

#include <QTextDocument>

namespace meadow {

QString plainText(std::string_view text) {
  QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  // All of these lie in the basic plane, so no surrogate is ever one of them.
  for (QChar& c : shown) {
    const char16_t u = c.unicode();
    if ((u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069)) {
      c = QChar::ReplacementCharacter;
    } else if (u < 0x20 || (u >= 0x7F && u <= 0x9F) || u == 0x2028 || u == 0x2029) {
      c = u' ';
    }
  }
  return shown;
}

QString plainToolTip(const QString& plain) {
  if (!Qt::mightBeRichText(plain)) return plain;
  // Spaces as they are, and lines broken only where the tooltip must.
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + plain.toHtmlEscaped() +
         QStringLiteral("</p>");
}

}  // namespace meadow
