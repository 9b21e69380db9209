/*
 * Packs a calendar time into the fixed seven-byte layout, dropping fractions of a second.
 */
#include "host/ttime.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

ttime get_ttime(const boost::posix_time::ptime& time) {
  ttime out{};
  // A special value has no calendar fields to split, so the zero-initialised array is returned as
  // it is.
  if (time.is_special()) return out;
  const auto date = time.date();
  const auto clock = time.time_of_day();
  const unsigned year = static_cast<unsigned>(date.year());
  // Low byte first: 2024 is 0x07E8 and is stored as E8 07.
  out[0] = static_cast<unsigned char>(year & 0xFF);
  out[1] = static_cast<unsigned char>(year >> 8);
  out[2] = static_cast<unsigned char>(date.month().as_number());
  out[3] = static_cast<unsigned char>(date.day());
  out[4] = static_cast<unsigned char>(clock.hours());
  out[5] = static_cast<unsigned char>(clock.minutes());
  out[6] = static_cast<unsigned char>(clock.seconds());
  return out;
}
