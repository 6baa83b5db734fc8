#ifndef KESTRIN_PLATFORM_STOPREQUEST_H
#define KESTRIN_PLATFORM_STOPREQUEST_H

#include <QString>

// A clean stop asked from outside: a scheduler's stop, Ctrl+C, a console closed under the run.
//  - Linux: SIGTERM, SIGINT and SIGHUP.
//  - Windows: Ctrl+C, Ctrl+Break, the console closing, logoff and shutdown.
// The first request only sets a flag: the run finishes the file in hand, puts the folder back in
// order, says where the rest is and ends with stopStatus(). A second request ends the process at
// once with the same status.
namespace platform {

// Installs the handlers. Call once, early in main.
void installStopHandlers();

// True once a stop was asked. Safe from any thread, cheap enough to ask per file.
bool stopRequested();

// The exit status for the stop asked: 128 + the signal's number on Linux (130 SIGINT, 143
// SIGTERM, 129 SIGHUP), as shells report a process ended by it; on Windows 130 for Ctrl+C and
// Ctrl+Break, 143 for the console closing, logoff and shutdown. 0 while none was asked.
int stopStatus();

// What asked, for the console and the log: "SIGTERM", "Ctrl+C", "the console closing", ...
QString stopName();

// True when the stop was asked because the console went away (Linux: SIGHUP, the terminal hung
// up; Windows: the console closing): the console's output failing after it is no news.
bool stopClosedTheConsole();

// Tells the stop handler that the run has said its last word and is about to end. Windows: the
// handler of a closing console or a logoff holds the process until then (the system ends it when
// the handler returns); elsewhere nothing.
void stopHandled();

}  // namespace platform

#endif
