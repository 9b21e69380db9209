#pragma once

#include <json/value.h>

#include "record/feedercabinet_data.h"

namespace fc {

// The record's float fields as the round's current values: one member per
// float field, named like the field ("t1_c02"), holding the field's value as
// a JSON number, NaN and the infinities included. Text fields, data_id and
// sample_time are no signal values. Pure.
Json::Value SignalValues(const feedercabinet_Data_t& record);

}  // namespace fc
