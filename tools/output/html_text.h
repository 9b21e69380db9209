#pragma once

#include <string>

namespace fchost {

// `text` as HTML character data or a quoted attribute value: & < > " '
// as references, and what is no UTF-8 (or a control character other than
// tab and newline) as U+FFFD, so that bytes an agent served can neither
// open markup nor break the page's encoding. Pure.
std::string HtmlText(const std::string& text);

}  // namespace fchost
