/*
 * Escapes text for an HTML page in one pass, copying well-formed UTF-8 through and putting
 * references or U+FFFD in place of what markup or encoding cannot take.
 */
#include "output/html_text.h"

#include <cstddef>

#include "output/record_format.h"

namespace fchost {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string HtmlText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default:
          if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            out += kReplacement;
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const std::size_t length =
        Utf8Sequence(reinterpret_cast<const unsigned char*>(text.data()) + i, text.size() - i);
    // A bad byte is replaced alone and the scan resumes at the next one, so the bytes E2 41 give
    // U+FFFD and then A instead of losing the A.
    if (length == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace fchost
