// Driving modal dialogs from a test: the action runs inside the dialog's own loop.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QtTest/QTest>
#include <functional>

namespace kelvo::testing {

// Once a modal window of type T is up, runs `action` on it (inside its loop).
template <typename T>
void WhenModal(std::function<void(T&)> action) {
  QTimer::singleShot(0, [action = std::move(action)] {
    T* dialog = nullptr;
    const bool up = QTest::qWaitFor(
        [&] { return (dialog = qobject_cast<T*>(QApplication::activeModalWidget())) != nullptr; },
        10000);
    if (!up) {
      ADD_FAILURE() << "no modal dialog came up";
      if (QWidget* other = QApplication::activeModalWidget()) other->close();
      return;
    }
    action(*dialog);
  });
}

}  // namespace kelvo::testing
