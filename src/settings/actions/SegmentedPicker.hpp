#pragma once
// A segmented picker: exclusive segments side by side on one rounded track, the chosen one
// raised on the control background. Shows the segment titles; reads nothing; a click on a
// segment reports it through `chosen` (setting the segment from code reports nothing).
// Redraws on a change of the chosen segment and of the window's appearance.
//
// Main thread only.
#include <QWidget>

#include <vector>

class QAbstractButton;
class QButtonGroup;

namespace vesk {

class SegmentedPicker : public QWidget {
  Q_OBJECT

 public:
  static constexpr int minimumHeight = 28;

  // `label` names the picker for accessibility; it is not shown.
  SegmentedPicker(const QString& label, const std::vector<QString>& titles, QWidget* parent = nullptr);

  int current() const;
  // Without reporting it.
  void setCurrent(int index);
  QAbstractButton* segment(int index) const;
  int count() const { return static_cast<int>(segments_.size()); }

 Q_SIGNALS:
  // A click chose a segment (also the one already chosen).
  void chosen(int index);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;

 private:
  QButtonGroup* group_;
  std::vector<QAbstractButton*> segments_;
};

}  // namespace vesk
