#pragma once
// The General page's tap monitor: the strip chart with, over its top right corner, the gate
// pill while detection runs, or, while it is off, the idle overlay ("Detection is off" on a
// veil of the window background); under the chart the legend of its marks.
//
// Reads the store's TraceModel (the chart, every pull) and NumbersModel (the pill, on a gate
// change) and `armed`; writes nothing. The chart redraws at the store's rate; the pill and the
// overlay change when `armed` or the gate flag changes. Main thread only.
//
// Usage:
//   auto* monitor = new TapMonitorView(engine, engine->status() == EngineStatus::running(), panel.monitor(), card);
//   connect(engine.get(), &Engine::statusChanged, monitor, [=] { monitor->setArmed(...); });
#include <QWidget>

#include <memory>

namespace vesk {

class Engine;
class GatePill;
class MonitorStore;
class TraceView;

class TapMonitorView : public QWidget {
  Q_OBJECT

 public:
  TapMonitorView(std::shared_ptr<Engine> engine, bool armed, MonitorStore& store, QWidget* parent = nullptr);

  bool armed() const { return armed_; }
  void setArmed(bool armed);

  TraceView* trace() const { return trace_; }
  GatePill* pill() const { return pill_; }
  QWidget* idleOverlay() const { return idle_; }
  QWidget* legend() const { return legend_; }

 private:
  QWidget* makeIdleOverlay();
  QWidget* makeLegend();
  QWidget* swatch(const QColor& color, bool dashed, const QString& label, bool secondary);

  std::shared_ptr<Engine> engine_;  // kept for the page, not read here
  MonitorStore& store_;
  bool armed_;
  TraceView* trace_ = nullptr;
  QWidget* pillHolder_ = nullptr;
  GatePill* pill_ = nullptr;
  QWidget* idle_ = nullptr;
  QWidget* legend_ = nullptr;
};

}  // namespace vesk
