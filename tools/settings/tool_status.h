// Exit statuses of kelvo2-settings (documented in its --help and manual page).
#pragma once

namespace kelvo {

inline constexpr int kToolDone = 0;
// `get`: the value is not set. `check`: something to put right (a value absent or
// refused, the database or the portal not answering). `status`: the program is not
// importing (nothing completed for three pauses) or has stopped.
inline constexpr int kToolNotSet = 1;
inline constexpr int kToolUsage = 2;
// The settings file cannot be written, or the keyring cannot be reached.
inline constexpr int kToolStoreFailure = 3;
// `status`: the program has written no health file under this name.
inline constexpr int kToolNoHealthFile = 4;

}  // namespace kelvo
