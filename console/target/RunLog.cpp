#include "target/RunLog.h"

#include <cstdio>

#include "text/text.h"

std::string RunLogFileName(const std::tm& now) {
    std::string stamp = text::ShortDateText(now) + "_" + text::LongTimeText(now);
    for (char& c : stamp)
        if (c == '-' || c == ':' || c == '/') c = '_';
    return "QDN_" + stamp + ".log";
}

RunLogResult SaveRunLog(const std::string& appDir, const std::vector<std::string>& lines,
                        const std::tm& now) {
    if (lines.size() <= 6) return RunLogResult::NotNeeded;
    std::string content;
    for (const auto& l : lines)
        content += text::Utf8ToGbk(l) + "\r\n";
    const std::string path = appDir + "/Log/" + RunLogFileName(now);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return RunLogResult::Failed;
    bool ok = std::fwrite(content.data(), 1, content.size(), f) == content.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? RunLogResult::Written : RunLogResult::Failed;
}
