#ifndef QUARNEL_NOUI_H
#define QUARNEL_NOUI_H

// The console handlers of the headless program: message boxes go to standard error and
// the log, every fee is approved, init messages go to the log. Translation gets no
// handler, so texts stay as written.

#include <cstdint>
#include <string>

// Connects the three handlers below to uiInterface, in this order; quarneld calls it
// once, before start-up.
void noui_connect();

// Writes "<caption>: <message>" to the log with the sender's caption, and to standard
// error with "Error", "Warning" or "Information" for the three named styles (the
// sender's caption for any other style).
void noui_ThreadSafeMessageBox(const std::string& message, const std::string& caption, unsigned int style);
// Approves every fee.
bool noui_ThreadSafeAskFee(int64_t nFeeRequired, const std::string& strCaption);
// Logs "init message: <message>".
void noui_InitMessage(const std::string& message);

#endif // QUARNEL_NOUI_H
