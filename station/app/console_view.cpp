#include "console_view.h"

#include <filesystem>

#include "station/input_check.h"
#include "station/util.h"

namespace station {

void ConsoleView::run_started(const RunRecord& run, int total_cases) {
    total_ = total_cases;
    std::fprintf(out_, "run %s: plan %s, serial %s, attempt %d, %d test cases\n", run.id.c_str(), run.plan.c_str(),
                 run.serial.c_str(), run.attempt, total_cases);
    std::fflush(out_);
}

void ConsoleView::program_started(const RunRecord&, int, const std::string& path) {
    program_ = std::filesystem::path(path).filename().string();
    clear_bar();
    std::fprintf(out_, "== %s\n", printable(path).c_str());
    draw_bar();
}

void ConsoleView::case_finished(int, const std::string& name, bool passed, int done, int total) {
    done_ = done;
    total_ = total;
    clear_bar();
    if (terminal_) {
        std::fprintf(out_, "  %s  %s\n", passed ? "ok  " : "FAIL", printable(name).c_str());
    } else {
        std::fprintf(out_, "%s: %s %s\n", program_.c_str(), printable(name).c_str(), passed ? "OK" : "FAILED");
    }
    draw_bar();
}

void ConsoleView::program_finished(const ProgramRecord& program) {
    clear_bar();
    const std::string name = std::filesystem::path(program.path).filename().string();
    std::fprintf(out_, "%s: %s%s%s\n", printable(name).c_str(), to_string(program.outcome),
                 program.detail.empty() ? "" : " - ", printable(program.detail).c_str());
    // A failed case's next step, from the symptom catalogue.
    for (const auto& c : program.cases) {
        if (c.outcome != "FAILED" || c.symptom_next.empty()) continue;
        std::fprintf(out_, "%s: %s: next: %s\n", printable(name).c_str(), printable(c.suite + "." + c.name).c_str(),
                     printable(c.symptom_next).c_str());
    }
    for (const auto& line : lines_of(program.warnings)) {
        std::fprintf(out_, "%s: warning: %s\n", printable(name).c_str(), printable(line).c_str());
    }
    std::fflush(out_);
}

void ConsoleView::clear_bar() {
    if (terminal_ && bar_shown_) std::fputs("\r\033[K", out_);
    bar_shown_ = false;
}

void ConsoleView::draw_bar() {
    if (!terminal_ || total_ <= 0) {
        std::fflush(out_);
        return;
    }
    constexpr int width = 30;
    const int filled = done_ >= total_ ? width : done_ * width / total_;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    std::fprintf(out_, "[%s] %d/%d %s", bar.c_str(), done_, total_, program_.c_str());
    std::fflush(out_);
    bar_shown_ = true;
}

}  // namespace station
