/*
 * Appends a line to ConsoleState::InfoLog, then tells the view, with or without a time stamp.
 */
#include "target/InfoLog.h"

#include "target/ConsoleState.h"
#include "text/text.h"

void LogInfoLine(ConsoleState& S, const std::string& t) {
    LogBareLine(S, "> " + text::LongTimeText(text::LocalNow()) + " " + t);
}

void LogBareLine(ConsoleState& S, const std::string& t) {
    S.InfoLog.push_back(t);
    S.View->LogAppended(t);
}
