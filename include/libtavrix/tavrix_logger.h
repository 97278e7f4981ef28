// Logger of the device library. The acceptance programs never create one:
// every module constructor gets a null logger.
#ifndef LIBTAVRIX_TAVRIX_LOGGER_H
#define LIBTAVRIX_TAVRIX_LOGGER_H

#include <string>

class TavrixLogger {
public:
    bool CopyToConsoleGlobal;
    int LogLevelThreshold;

    TavrixLogger(int threshold, bool copyToConsole);

    int Log(int level, std::string message, bool toConsole);
    void ConsoleEnableGlobal(bool enable);
    void SetLogLevelThreshold(int threshold);
    void SetCopyToConsoleGlobal(int enable);
    std::string LogLevel2String(int level);
};

#endif
