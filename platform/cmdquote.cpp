/*
 * Drops control characters first, then picks the quote from the cleaned copy, so the choice rests
 * on what will be written.
 */
#include "platform/cmdquote.h"

namespace platform {

std::string quote_command_text(std::string_view text) {
  std::string clean;
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u >= 32 && u != 127) clean += c;
  }
  char quote = 0;
  for (char q : {'"', '\'', '~', '`'}) {
    if (clean.find(q) == std::string::npos) {
      quote = q;
      break;
    }
  }
  if (!quote) {
    std::erase(clean, '`');
    quote = '`';
  }
  std::string out(1, quote);
  for (size_t i = 0; i < clean.size(); ++i) {
    out += clean[i];
    // "50%x" becomes "50%-x", while a '%' that ends the text stays as it is.
    if (clean[i] == '%' && i + 1 < clean.size() && clean[i + 1] != ' ') out += '-';
  }
  out += quote;
  return out;
}

}  // namespace platform
