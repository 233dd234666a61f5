#pragma once

// How keep --watch hears, on Windows, that it is to stop.
namespace portwright {

// The watch's console control handler: Ctrl+C and Ctrl+Break ask the watch to stop; closing
// the console and shutting down do too, and wait (a few seconds at most) for it to end; a
// user's logoff is let pass. True for the events it handles. The system calls it on a thread
// of its own while a watch host exists; tests call it the same way.
bool OnConsoleControl(unsigned long type);

}  // namespace portwright
