// The library's logger: messages at or above the threshold go to standard
// error when copying to the console is on.
#include <libtavrix/tavrix_logger.h>

#include <iostream>

TavrixLogger::TavrixLogger(int threshold, bool copyToConsole)
    : CopyToConsoleGlobal(copyToConsole), LogLevelThreshold(threshold) {}

// The device interface fixes this signature, string by value.
// cppcheck-suppress passedByValue
int TavrixLogger::Log(int level, std::string message, bool toConsole) {  // NOLINT(performance-unnecessary-value-param)
    if (level < LogLevelThreshold) {
        return 0;
    }
    if (toConsole || CopyToConsoleGlobal) {
        std::cerr << LogLevel2String(level) << ": " << message << '\n';
    }
    return 0;
}

void TavrixLogger::ConsoleEnableGlobal(bool enable) { CopyToConsoleGlobal = enable; }

void TavrixLogger::SetLogLevelThreshold(int threshold) { LogLevelThreshold = threshold; }

void TavrixLogger::SetCopyToConsoleGlobal(int enable) { CopyToConsoleGlobal = enable != 0; }

std::string TavrixLogger::LogLevel2String(int level) {
    switch (level) {
    case 0: return "DEBUG";
    case 1: return "INFO";
    case 2: return "WARNING";
    case 3: return "ERROR";
    default: return "LEVEL" + std::to_string(level);
    }
}
