// Log files: the run log (the information log saved when the console
// closes), and the writer and file-name stamp that the production log of
// standalone runs shares with it.
#pragma once

#include <ctime>
#include <string>

#include "target/InfoLogLines.h"

// Short date + "_" + long time, every "-", ":" and "/" turned into "_".
std::string LogFileStamp(const std::tm& now);

// Writes the lines to path, GBK, each ended by CR LF. On failure error holds
// "Cannot create file ..." or "Cannot write file ..." with the system's reason.
bool WriteLogFile(const std::string& path, const InfoLogLines& lines, std::string& error);

// "QDN_" + LogFileStamp(now) + ".log".
std::string RunLogFileName(const std::tm& now);

enum class RunLogResult { NotNeeded, Written, Failed };

// Saves the lines (six or fewer are not saved) to appDir + "/Log/" + the
// file name, GBK, each line ended by CR LF.
RunLogResult SaveRunLog(const std::string& appDir, const InfoLogLines& lines, const std::tm& now);
