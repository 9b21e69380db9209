#pragma once

#include <string>

namespace fc {

// A float as the host expects it in alarm texts: nine significant digits
// ("%.9g" of the widened value), "nan"/"inf" with a minus sign when the sign
// bit is set.
std::string FloatText(float value);

}  // namespace fc
