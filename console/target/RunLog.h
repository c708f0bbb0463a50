// The run log: the information log saved when the console closes.
#pragma once

#include <ctime>
#include <string>
#include <vector>

// "QDN_" + short date + "_" + long time + ".log", every "-", ":" and "/" of
// the date and time turned into "_".
std::string RunLogFileName(const std::tm& now);

enum class RunLogResult { NotNeeded, Written, Failed };

// Saves the lines (six or fewer are not saved) to appDir + "/Log/" + the
// file name, GBK, each line ended by CR LF.
RunLogResult SaveRunLog(const std::string& appDir, const std::vector<std::string>& lines,
                        const std::tm& now);
