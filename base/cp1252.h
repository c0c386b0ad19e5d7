// Windows-1252 <-> UTF-8. Inside the program every text is a Windows-1252 byte
// string; these two functions are the only way in and out of it.
#pragma once

#include <string>
#include <string_view>

namespace kelvo {

// Every byte maps to one code point. The five bytes that Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the code points of the same value,
// so no byte is ever lost.
std::string Cp1252ToUtf8(std::string_view bytes);

// Characters outside Windows-1252, and malformed UTF-8 sequences, become '?'.
std::string Utf8ToCp1252(std::string_view utf8);

// The same on UTF-32 code points (used by the toolkit boundary, which holds text as
// UTF-16/UTF-32); a code point outside Windows-1252 becomes '?'.
char CodePointToCp1252(char32_t code_point);
char32_t Cp1252ToCodePoint(unsigned char byte);

}  // namespace kelvo
