/*
 * Leaves the formatting to boost::lexical_cast: 0.1f comes out as "0.100000001".
 */
#include "round/float_text.h"

#include <boost/lexical_cast.hpp>

namespace fc {

std::string FloatText(float value) { return boost::lexical_cast<std::string>(value); }

}  // namespace fc
