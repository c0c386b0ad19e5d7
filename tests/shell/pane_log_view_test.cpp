// A log pane holds what its log holds once the log drops its oldest lines.
#include "shell/pane_log_view.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTextBlock>

namespace kelvo {
namespace {

TEST(PaneLogView, HoldsTheNoteThenTheLinesItsLogKeeps) {
  QPlainTextEdit edit;
  Logs logs([] { return std::optional<std::tm>(); });
  PaneLogView pane(LogPane::kError, edit);
  const Subscription link = logs.AddView(pane);
  logs.LogError("0 sur\r\ndeux lignes");
  for (int k = 1; k <= static_cast<int>(Logs::kMaxLines + Logs::kDropBatch) + 2; ++k) {
    logs.LogError(std::to_string(k));
  }
  QString expected = QString::fromLatin1(logs.Text(LogPane::kError).c_str());
  expected.replace("\r\n", "\n");
  EXPECT_EQ(edit.toPlainText(), expected);
  EXPECT_EQ(edit.document()->blockCount(), static_cast<int>(Logs::kMaxLines) + 4);
  EXPECT_EQ(edit.document()->firstBlock().next().text(),
            QString(" : %1").arg(static_cast<int>(Logs::kDropBatch)));
}

}  // namespace
}  // namespace kelvo
