#pragma once
// A key combination drawn as a row of key-cap chips, one per "+"-separated piece ("Ctrl+Opt+
// Cmd+;" gives four; empty pieces give none). It reads only the text it is given, writes
// nothing, and redraws when the window's appearance changes. For accessibility the row is
// labelled with the whole text. Main thread only.
#include <QString>
#include <QStringList>
#include <QWidget>

namespace vesk {

class KeyCaps : public QWidget {
  Q_OBJECT

 public:
  static constexpr int chipHeight = 24;
  static constexpr int chipMinimumWidth = 26;
  static constexpr int chipPadding = 7;
  static constexpr int chipSpacing = 4;

  explicit KeyCaps(const QString& text, QWidget* parent = nullptr);

  // The chips' texts, in order.
  static QStringList pieces(const QString& text);
  QStringList chips() const { return pieces_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QStringList pieces_;
};

}  // namespace vesk
