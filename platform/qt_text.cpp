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
  out.reserve(static_cast<std::size_t>(text.size()));
  for (const uint cp : text.toUcs4()) out.push_back(CodePointToCp1252(static_cast<char32_t>(cp)));
  return out;
}

}  // namespace kelvo
