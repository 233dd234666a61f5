#pragma once

namespace portwright {

// The process exit statuses of everything run unattended: the modes, portwright-cli's
// commands and plan's prediction of them. keep and check read them their own way (see the
// README's exit status table), but never give one of these a second meaning.
inline constexpr int kExitSuccess = 0;
inline constexpr int kExitReportedError = 1;   // a result document carries "Error"
inline constexpr int kExitEscapedFailure = 2;  // a failure escaped an operation
// Every result document says OK, but a step was passed over (told on standard error): not
// everything the documents name was done.
inline constexpr int kExitPassedOver = 3;

}  // namespace portwright
