#include "settings/secret_text.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace kelvo {
namespace {

// Past what any std::string keeps inside itself.
constexpr std::size_t kHeapCapacity = 64;

}  // namespace

SecretText::SecretText(std::string_view text) {
  text_.reserve(std::max(kHeapCapacity, text.size()));
  text_.assign(text);
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
  other.Wipe();
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    Wipe();
    text_ = std::move(other.text_);
    other.Wipe();  // it may now hold this holder's buffer, already wiped
  }
  return *this;
}

void SecretText::Append(std::string_view bytes) {
  const std::size_t needed = text_.size() + bytes.size();
  if (needed > text_.capacity() || text_.capacity() < kHeapCapacity) {
    // A buffer of its own, so that the old one is wiped before it is let go.
    std::string grown;
    grown.reserve(std::max({kHeapCapacity, needed, 2 * text_.capacity()}));
    grown.assign(text_);
    Wipe();
    text_.swap(grown);
  }
  text_.append(bytes);
}

void SecretText::RemoveLastByte() {
  if (text_.empty()) return;
  text_.back() = '\0';
  text_.pop_back();
}

void SecretText::Wipe() {
  explicit_bzero(text_.data(), text_.capacity());
  text_.clear();
}

std::string SecretText::Release() && {
  std::string released = std::move(text_);
  Wipe();
  return released;
}

std::string TakeSecret(std::string& text) {
  SecretText held(text);
  explicit_bzero(text.data(), text.capacity());
  text.clear();
  return std::move(held).Release();
}

}  // namespace kelvo
