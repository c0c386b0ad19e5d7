// A password held in memory. A std::string keeps a short text (up to 15 bytes) inside
// the object itself, and moving such a string copies the bytes and leaves them behind
// in the object moved from; a holder keeps its bytes on the heap, so that moving it
// moves a pointer. The bytes are overwritten (explicit_bzero, which the compiler never
// drops) whenever the holder lets them go: at its end, when it is moved from or
// emptied, and when it grows. It has no way to be printed, and no copy but an
// explicit one.
#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>
#include <string_view>

namespace kelvo {

class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string_view text);
  SecretText(SecretText&& other) noexcept;
  SecretText& operator=(SecretText&& other) noexcept;
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;
  ~SecretText() { Wipe(); }

  std::string_view View() const { return text_; }
  bool Empty() const { return text_.empty(); }
  std::size_t Size() const { return text_.size(); }

  void Append(std::string_view bytes);
  void RemoveLastByte();
  // Overwrites the bytes and empties the holder.
  void Wipe();

  // The text as a std::string, for an interface that takes one, leaving the holder
  // empty. Its bytes stay on the heap, so that moving the string moves only a pointer;
  // whoever holds it last wipes it (WipeSecret).
  std::string Release() &&;

  friend std::ostream& operator<<(std::ostream&, const SecretText&) = delete;

 private:
  std::string text_;  // on the heap whenever it holds anything
};

// `text`'s bytes in a string of their own on the heap (see Release); `text` is wiped.
std::string TakeSecret(std::string& text);

}  // namespace kelvo
