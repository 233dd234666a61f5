/*
 * Runs one pinhole command, prints the document it returns and turns the outcome into an exit
 * status.
 */
#include "app/cli/pinhole_commands.h"

#include <ostream>

#include "app/modes/modes.h"
#include "core/failure.h"
#include "xmldoc/result_document.h"

namespace portwright {

bool IsPinholeCommand(std::string_view command) {
  return command == kConfigPinholes || command == kClearPinholes || command == kQueryPinholes;
}

int RunPinholeCommand(std::string_view command, const PinholeContext& context, std::ostream& out,
                      std::ostream& err) {
  try {
    // Whatever is neither config nor clear runs as a query, so callers check the name with
    // IsPinholeCommand first.
    const std::string text = command == kConfigPinholes  ? ConfigPinholes(context)
                             : command == kClearPinholes ? ClearPinholes(context)
                                                         : QueryPinholes(context);
    out << text;
    // Ends the output with exactly one added newline when the text lacks it; an empty text prints
    // nothing.
    if (!text.empty() && text.back() != '\n') out << '\n';
    out << std::flush;
    return ReportsError(text) ? kExitReportedError : kExitSuccess;
  } catch (const Failure& failure) {
    err << "portwright-cli: failure " << failure.number() << ": " << failure.description()
        << '\n'
        << std::flush;
    return kExitEscapedFailure;
  }
}

}  // namespace portwright
