// Text at the toolkit boundary: Windows-1252 bytes inside the program, QString in Qt.
#pragma once

#include <QList>
#include <QString>
#include <string>
#include <string_view>

namespace kelvo {

QString FromCp1252(std::string_view bytes);
// A character outside Windows-1252 becomes '?'.
std::string ToCp1252(const QString& text);

}  // namespace kelvo
