#pragma once

#include <array>

#include <boost/date_time/posix_time/ptime.hpp>

// The host's 7-byte time value: year as 16-bit little-endian, then month
// (1-12), day (1-31), hour, minute and second. A not-a-date-time or otherwise
// special ptime gives seven zero bytes.
using ttime = std::array<unsigned char, 7>;

ttime get_ttime(const boost::posix_time::ptime& time);
