// What the operator sees of a run: on a terminal each test case as it
// finishes and a progress bar over the plan; piped, plain lines.
#ifndef STATION_APP_CONSOLE_VIEW_H
#define STATION_APP_CONSOLE_VIEW_H

#include <cstdio>
#include <string>

#include "station/runner.h"

namespace station {

class ConsoleView : public RunEvents {
public:
    ConsoleView(std::FILE* out, bool terminal) : out_(out), terminal_(terminal) {}
    void run_started(const RunRecord& run, int total_cases) override;
    void program_started(const RunRecord& run, int program_index, const std::string& path) override;
    void case_finished(int program_index, const std::string& name, bool passed, int done, int total) override;
    void program_finished(const ProgramRecord& program) override;

private:
    void clear_bar();
    void draw_bar();

    std::FILE* out_;
    bool terminal_;
    std::string program_;
    int done_ = 0;
    int total_ = 0;
    bool bar_shown_ = false;
};

}  // namespace station

#endif
