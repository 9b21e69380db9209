#pragma once

#include <cstdint>
#include <vector>

#include "record/feedercabinet_data.h"

namespace round_test {

// A record whose every float field holds `fill`, texts a letter derived from
// it, data_id `id`, and sample_time seven `stampByte`s (a stamp no round
// writes, so an unstamped record shows).
feedercabinet_Data_t PatternRecord(uint32_t id, float fill, unsigned char stampByte = 0xEE);

std::vector<unsigned char> Bytes(const feedercabinet_Data_t& record);

}  // namespace round_test
