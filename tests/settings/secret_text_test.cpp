// A password in memory: its bytes on the heap, so that a move leaves nothing behind,
// wiped when let go, never printed.
#include "settings/secret_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <utility>

#include "settings/settings.h"
#include "tests/support/memory_settings.h"

namespace kelvo {
namespace {

constexpr std::string_view kShort = "Zq9-court";  // short enough to fit inside a string

template <typename T>
bool InsideObject(const T& object, std::string_view text) {
  const auto* begin = reinterpret_cast<const char*>(&object);
  return text.data() >= begin && text.data() < begin + sizeof object;
}

// Whether the object's own bytes hold `text` (what a move leaves behind in it).
template <typename T>
bool ObjectHolds(const T& object, std::string_view text) {
  const std::string_view bytes(reinterpret_cast<const char*>(&object), sizeof object);
  return bytes.find(text.substr(0, 4)) != std::string_view::npos;
}

template <typename T>
concept Printable = requires(std::ostream& out, const T& value) {
  out << value;
};

TEST(SecretText, AShortSecretLivesOnTheHeapAndAMoveLeavesNothingBehind) {
  SecretText first(kShort);
  EXPECT_EQ(first.View(), kShort);
  EXPECT_FALSE(InsideObject(first, first.View()));
  const char* bytes = first.View().data();

  SecretText second(std::move(first));
  EXPECT_EQ(second.View().data(), bytes) << "a move moves the pointer, not the bytes";
  EXPECT_TRUE(first.Empty());
  EXPECT_FALSE(ObjectHolds(first, kShort));

  SecretText third("autre");
  third = std::move(second);
  EXPECT_EQ(third.View(), kShort);
  EXPECT_TRUE(second.Empty());
  EXPECT_FALSE(ObjectHolds(second, kShort));

  // Released to an interface that takes a std::string: still on the heap.
  std::string released = std::move(third).Release();
  EXPECT_EQ(released, kShort);
  EXPECT_TRUE(third.Empty());
  EXPECT_FALSE(InsideObject(released, released));
  std::string moved = std::move(released);
  EXPECT_FALSE(ObjectHolds(released, kShort));
  WipeSecret(moved);
}

TEST(SecretText, WipingOverwritesEveryByteAndGrowingKeepsTheText) {
  SecretText held;
  for (int i = 0; i < 100; ++i) held.Append(kShort);  // grows several times
  EXPECT_EQ(held.Size(), 100 * kShort.size());
  EXPECT_EQ(held.View().substr(0, kShort.size()), kShort);
  held.RemoveLastByte();
  EXPECT_EQ(held.View().back(), kShort[kShort.size() - 2]);
  const char* bytes = held.View().data();
  const std::size_t size = held.Size();
  held.Wipe();  // the buffer stays allocated: its bytes can be looked at
  EXPECT_TRUE(held.Empty());
  for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], '\0') << i;

  // A std::string taken: wiped where it was, on the heap where it goes.
  std::string typed(kShort);
  std::string taken = TakeSecret(typed);
  EXPECT_EQ(taken, kShort);
  EXPECT_TRUE(typed.empty());
  EXPECT_FALSE(ObjectHolds(typed, kShort));
  EXPECT_FALSE(InsideObject(taken, taken));
  WipeSecret(taken);
}

TEST(SecretText, NeverPrinted) {
  static_assert(!Printable<SecretText>);
  static_assert(!std::is_convertible_v<SecretText, std::string_view>);
  static_assert(!std::is_copy_constructible_v<SecretText>);
  const SecretText held(kShort);
  // A failed assertion prints its values: the bytes of the holder (in hexadecimal),
  // never the secret's.
  std::string printed = ::testing::PrintToString(held);
  std::erase_if(printed, [](char c) { return c == '-' || c == ' '; });
  EXPECT_EQ(printed.find(kShort.substr(0, 3)), std::string::npos) << printed;
  EXPECT_EQ(printed.find("5A7139"), std::string::npos) << printed;  // "Zq9"
}

// What a setting's reader gets: on the heap, whatever the back-end gave.
TEST(SecretText, ASecretReadThroughTheSettingsIsOnTheHeap) {
  testing::MemorySettings s;
  s.secrets.values["mdp"] = std::string(kShort);
  std::optional<std::string> value = s.settings.LookupSetting("mdp");
  ASSERT_EQ(value, std::optional<std::string>(kShort));
  EXPECT_FALSE(InsideObject(*value, *value));
  WipeSecret(value);
}

}  // namespace
}  // namespace kelvo
