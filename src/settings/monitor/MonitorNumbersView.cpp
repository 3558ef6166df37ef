/*
 * Builds a row of four readouts and keeps each showing the matching string of the NumbersModel.
 * The constructor seeds them from the model's current values, so they show something before the
 * next publish. After that each readout is refreshed by its own change signal, whose handler reads
 * the value back from the model. The view holds the model by reference, so the model has to
 * outlive it.
 */
#include "settings/monitor/MonitorNumbersView.hpp"

#include <QHBoxLayout>

#include "settings/monitor/MonitorStore.hpp"
#include "ui/Readout.hpp"

namespace vesk {

MonitorNumbersView::MonitorNumbersView(NumbersModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("monitorNumbers"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(18);
  envelope_ = new Readout(QStringLiteral("envelope, g"), model.envelope(), Tone::secondary, this);
  threshold_ = new Readout(QStringLiteral("threshold, g"), model.threshold(), Tone::amber, this);
  noiseFloor_ = new Readout(QStringLiteral("noise floor, g"), model.noiseFloor(), Tone::secondary, this);
  onsets_ = new Readout(QStringLiteral("onsets, 3.5 s"), model.onsetCount(), Tone::secondary, this);
  envelope_->setObjectName(QStringLiteral("envelopeReadout"));
  threshold_->setObjectName(QStringLiteral("thresholdReadout"));
  noiseFloor_->setObjectName(QStringLiteral("noiseFloorReadout"));
  onsets_->setObjectName(QStringLiteral("onsetsReadout"));
  for (Readout* r : {envelope_, threshold_, noiseFloor_, onsets_}) row->addWidget(r);
  // The readout is the connection's context object, so Qt drops the connection when that readout
  // is destroyed.
  connect(&model_, &NumbersModel::envelopeChanged, envelope_, [this] { envelope_->setValue(model_.envelope()); });
  connect(&model_, &NumbersModel::thresholdChanged, threshold_, [this] { threshold_->setValue(model_.threshold()); });
  connect(&model_, &NumbersModel::noiseFloorChanged, noiseFloor_, [this] { noiseFloor_->setValue(model_.noiseFloor()); });
  connect(&model_, &NumbersModel::onsetCountChanged, onsets_, [this] { onsets_->setValue(model_.onsetCount()); });
}

}  // namespace vesk
