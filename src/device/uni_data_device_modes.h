#pragma once
// Definitions of UniDataDevice's configuration modes; included by
// uni_data_device.h.

template <typename Record, typename Base, int N>
void UniDataDevice<Record, Base, N>::ApplyModelFile() {
  // TODO(model)
}

template <typename Record, typename Base, int N>
void UniDataDevice<Record, Base, N>::ApplyAlarmIds(const Json::Value& /*setting*/) {
  // TODO(model)
}

template <typename Record, typename Base, int N>
void UniDataDevice<Record, Base, N>::ApplyThresholds(const Json::Value& /*setting*/) {
  // TODO(model)
}
