// Other programs on the same X display, as the box-office staff's programs are.
//
//   clipboard_owner own        takes the clipboard and the primary selection with data
//                              in several formats (below), prints "ready", then prints
//                              "lost clipboard" / "lost selection" when another program
//                              takes one; runs until it is stopped (SIGTERM).
//   clipboard_owner copy TEXT  copies TEXT alone to the clipboard, as a person copies in
//                              a program, prints "ready", and ends once another program
//                              has taken the clipboard.
//   clipboard_owner dump       prints what both hold, as JSON: {"clipboard": {FORMAT:
//                              BASE64, ...}, "selection": {...}}, and exits.
//
// Each copy is made by a process of its own: the X server orders the owners by the
// time each one names, and a program that copies at a person's keystroke names the
// time of that keystroke, later than any earlier copy.
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <cstdio>

namespace {

QMimeData* ClipboardData() {
  auto* data = new QMimeData;
  data->setText(QString::fromUtf8("Texte copié au guichet, à coller ailleurs\n"));
  data->setHtml(QString::fromUtf8("<p>Texte <b>copié</b> au guichet</p>"));
  data->setData("application/x-billetterie", QByteArray("\x00\x01\x02guichet\xff", 11));
  return data;
}

QMimeData* SelectionData() {
  auto* data = new QMimeData;
  data->setText(QString::fromUtf8("sélection du guichet"));
  data->setData("application/x-billetterie", "selection");
  return data;
}

// The data formats, without the targets of the selection protocol itself.
QJsonObject Dump(const QMimeData* data) {
  static const QStringList protocol = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"};
  QJsonObject formats;
  if (data == nullptr) return formats;
  for (const QString& format : data->formats()) {
    if (protocol.contains(format)) continue;
    formats.insert(format, QString::fromLatin1(data->data(format).toBase64()));
  }
  return formats;
}

void Say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
  QClipboard* clipboard = QGuiApplication::clipboard();

  if (command == "dump") {
    const QJsonObject all{{"clipboard", Dump(clipboard->mimeData(QClipboard::Clipboard))},
                          {"selection", Dump(clipboard->mimeData(QClipboard::Selection))}};
    std::printf("%s\n", QJsonDocument(all).toJson(QJsonDocument::Compact).constData());
    return 0;
  }
  if (command == "copy" && argc == 3) {
    clipboard->setText(QString::fromLocal8Bit(argv[2]));
    QObject::connect(clipboard, &QClipboard::changed, [&](QClipboard::Mode mode) {
      if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) app.quit();
    });
    Say("ready");
    return app.exec();
  }
  if (command != "own") {
    std::fprintf(stderr, "usage: clipboard_owner own | copy TEXT | dump\n");
    return 2;
  }

  clipboard->setMimeData(ClipboardData(), QClipboard::Clipboard);
  clipboard->setMimeData(SelectionData(), QClipboard::Selection);
  QObject::connect(clipboard, &QClipboard::changed, [clipboard](QClipboard::Mode mode) {
    if (mode == QClipboard::Clipboard && !clipboard->ownsClipboard()) Say("lost clipboard");
    if (mode == QClipboard::Selection && !clipboard->ownsSelection()) Say("lost selection");
  });
  Say("ready");
  return app.exec();
}
