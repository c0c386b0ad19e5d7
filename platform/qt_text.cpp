#include "qt_text.h"

#include "base/cp1252.h"

namespace kelvo {

QString FromCp1252(std::string_view bytes) {
  QString out;
  out.reserve(static_cast<qsizetype>(bytes.size()));
  for (const char c : bytes) {
    out.append(QChar(static_cast<char16_t>(Cp1252ToCodePoint(static_cast<unsigned char>(c)))));
  }
  return out;
}

std::string ToCp1252(const QString& text) {
  std::string out;
  out.resize(static_cast<std::size_t>(text.size()));
  std::size_t length = 0;
  // Straight from UTF-16, without a UCS-4 copy: a text of a million rows passes here.
  const QChar* const end = text.constData() + text.size();
  for (const QChar* c = text.constData(); c != end; ++c) {
    const char16_t unit = c->unicode();
    if (unit < 0x80) {
      out[length++] = static_cast<char>(unit);
    } else if (QChar::isSurrogate(unit)) {
      // Beyond the basic plane, or a lone half: never Windows-1252.
      if (QChar::isHighSurrogate(unit) && c + 1 != end && (c + 1)->isLowSurrogate()) ++c;
      out[length++] = CodePointToCp1252(0xFFFD);
    } else {
      out[length++] = CodePointToCp1252(unit);
    }
  }
  out.resize(length);
  return out;
}

}  // namespace kelvo
