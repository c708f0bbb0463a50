/*
 * Saves the information log as a GBK text file with CR LF line ends, named from a date-time stamp.
 * SaveRunLog builds the path in appDir's Log folder from RunLogFileName and hands it to
 * WriteLogFile, which reports failure through its error text.
 */
#include "target/RunLog.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "text/text.h"

std::string LogFileStamp(const std::tm& now) {
    std::string stamp = text::ShortDateText(now) + "_" + text::LongTimeText(now);
    for (char& c : stamp)
        if (c == '-' || c == ':' || c == '/') c = '_';
    return stamp;
}

bool WriteLogFile(const std::string& path, const InfoLogLines& lines, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        error = text::Format("Cannot create file \"%s\". %s", path.c_str(), std::strerror(errno));
        return false;
    }
    bool ok = true;
    for (const auto& line : lines) {
        const std::string gbk = text::Utf8ToGbk(std::string(line)) + "\r\n";
        if (std::fwrite(gbk.data(), 1, gbk.size(), f) != gbk.size()) {
            ok = false;
            break;
        }
    }
    // A failed close also counts as a write failure, because buffered bytes can be lost there.
    if (std::fclose(f) != 0) ok = false;
    if (!ok)
        error = text::Format("Cannot write file \"%s\". %s", path.c_str(), std::strerror(errno));
    return ok;
}

std::string RunLogFileName(const std::tm& now) {
    return "QDN_" + LogFileStamp(now) + ".log";
}

RunLogResult SaveRunLog(const std::string& appDir, const InfoLogLines& lines, const std::tm& now) {
    // Six lines or fewer are not saved, and the error text of a failed write is dropped.
    if (lines.size() <= 6) return RunLogResult::NotNeeded;
    std::string error;
    return WriteLogFile(appDir + "/Log/" + RunLogFileName(now), lines, error)
               ? RunLogResult::Written
               : RunLogResult::Failed;
}
