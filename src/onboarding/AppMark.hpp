#pragma once
// The application's mark at the top of the first-run window: the bundle's icon when the
// running application has one, otherwise a mark drawn from shapes (a grey tile with two glowing
// amber dots). It reads nothing else, writes nothing, and redraws only when resized. Hidden
// from accessibility. Main thread only; the icon is looked up once per process, thread-safely.
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace vesk {

class AppMark : public QWidget {
  Q_OBJECT

 public:
  explicit AppMark(double size, QWidget* parent = nullptr);
  ~AppMark() override;

  double side() const { return size_; }
  // The bundle's "AppIcon" icon, settled on first use. A bare executable has no bundle, so
  // this is always empty here.
  static const std::optional<QImage>& iconImage();

  // The drawn mark's geometry, for a square of side s centred on the origin.
  struct Layout {
    double tileRadius;
    double largeDot, largeDotCentreX;
    double smallDot, smallDotCentreX;
  };
  static Layout layoutFor(double s);

  QSize sizeHint() const override;

  // Room around the mark for its shadows and the dots' glow.
  static constexpr int shadowMargin = 32;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The shadows lie outside the mark's square, so a sibling just under it paints them.
  void placeShadow();

  double size_;
  QPointer<QWidget> shadow_;
};

}  // namespace vesk
