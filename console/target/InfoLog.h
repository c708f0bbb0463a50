// The information log: every console message goes into ConsoleState::InfoLog
// and to the window through the view.
#pragma once

#include <string>

struct ConsoleState;

// Appends "> " + long time + " " + text to the information log.
void LogInfoLine(ConsoleState& S, const std::string& text);
// Appends a line as it stands (no time stamp).
void LogBareLine(ConsoleState& S, const std::string& text);
