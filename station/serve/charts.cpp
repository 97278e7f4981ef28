#include "charts.h"

#include <algorithm>
#include <cstdio>

#include "html.h"

namespace station::serve {
namespace {

std::string num(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string text_at(double x, double y, const std::string& text, const char* anchor = "middle",
                    const std::string& extra = "") {
    return "<text x=\"" + num(x) + "\" y=\"" + num(y) + "\" text-anchor=\"" + anchor + "\" font-size=\"11\"" +
           extra + ">" + escape(text) + "</text>";
}

constexpr double kLeft = 48, kRight = 16, kTop = 28, kBottom = 70;

}  // namespace

std::string yield_chart(const std::string& plan, const std::vector<DayYield>& days) {
    const double width = std::max(440.0, kLeft + kRight + 36.0 * static_cast<double>(days.size()));
    const double height = 260;
    const double plot_w = width - kLeft - kRight;
    const double plot_h = height - kTop - kBottom;
    std::string svg = "<svg class=\"chart\" role=\"img\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + num(width) +
                      "\" height=\"" + num(height) + "\" viewBox=\"0 0 " + num(width) + " " + num(height) + "\">";
    svg += "<title>" + escape("Yield of plan " + plan + " per day") + "</title>";
    svg += text_at(kLeft, 16, "plan " + plan, "start", " font-weight=\"bold\"");
    svg += text_at(width - kRight, 16, "bars: first-pass yield, line: final yield, %", "end");
    for (int pct = 0; pct <= 100; pct += 25) {
        const double y = kTop + plot_h * (1.0 - pct / 100.0);
        svg += "<line x1=\"" + num(kLeft) + "\" x2=\"" + num(width - kRight) + "\" y1=\"" + num(y) + "\" y2=\"" +
               num(y) + "\" stroke=\"#ddd\"/>";
        svg += text_at(kLeft - 6, y + 4, std::to_string(pct), "end");
    }
    const double slot = days.empty() ? plot_w : plot_w / static_cast<double>(days.size());
    std::string line;
    for (std::size_t i = 0; i < days.size(); ++i) {
        const auto& d = days[i];
        const double fpy = d.units ? 100.0 * d.first_pass / d.units : 0;
        const double fy = d.units ? 100.0 * d.final_pass / d.units : 0;
        const double x = kLeft + slot * static_cast<double>(i);
        const double bar_h = plot_h * fpy / 100.0;
        svg += "<rect x=\"" + num(x + slot * 0.2) + "\" y=\"" + num(kTop + plot_h - bar_h) + "\" width=\"" +
               num(slot * 0.6) + "\" height=\"" + num(bar_h) + "\" fill=\"#4a7fb5\"><title>" +
               escape(d.day + ": first-pass " + num(fpy) + "% of " + std::to_string(d.units)) + "</title></rect>";
        line += (line.empty() ? "" : " ") + num(x + slot / 2) + "," + num(kTop + plot_h * (1.0 - fy / 100.0));
        svg += "<circle cx=\"" + num(x + slot / 2) + "\" cy=\"" + num(kTop + plot_h * (1.0 - fy / 100.0)) +
               "\" r=\"3\" fill=\"#2e8b57\"><title>" + escape(d.day + ": final " + num(fy) + "%") + "</title></circle>";
        svg += "<text transform=\"translate(" + num(x + slot / 2 + 4) + "," + num(kTop + plot_h + 8) +
               ") rotate(60)\" font-size=\"10\">" + escape(d.day.substr(5)) + "</text>";
    }
    if (!line.empty()) svg += "<polyline points=\"" + line + "\" fill=\"none\" stroke=\"#2e8b57\" stroke-width=\"2\"/>";
    svg += "</svg>";
    return svg;
}

std::vector<double> cumulative_percent(const std::vector<FirstFailure>& failures) {
    int total = 0;
    for (const auto& f : failures) total += f.count;
    std::vector<double> shares;
    int cumulative = 0;
    for (const auto& f : failures) {
        cumulative += f.count;
        shares.push_back(total ? 100.0 * cumulative / total : 0.0);
    }
    return shares;
}

std::string pareto_chart(const std::string& program, const std::vector<FirstFailure>& failures,
                         const std::function<std::string(const FirstFailure&)>& link) {
    int total = 0;
    int highest = 1;
    for (const auto& f : failures) {
        total += f.count;
        highest = std::max(highest, f.count);
    }
    const auto shares = cumulative_percent(failures);
    std::string html = "<h3 class=\"pareto-title\">" + escape(program) + ": first failing test case (" +
                       std::to_string(total) + " runs)</h3><ol class=\"pareto-bars\">";
    for (std::size_t i = 0; i < failures.size(); ++i) {
        const auto& f = failures[i];
        const double length = 100.0 * f.count / highest;
        // The bar in a box that stretches with the row: no inline style
        // (the pages' policy refuses it).
        html += "<li class=\"pareto-row\"><a class=\"pareto-link\" href=\"" + escape(link(f)) +
                "\"><span class=\"pareto-label\">" + escape(f.test_case) +
                "</span><svg class=\"pareto-track\" viewBox=\"0 0 100 10\" preserveAspectRatio=\"none\" width=\"100%\" "
                "height=\"14\" aria-hidden=\"true\"><rect class=\"pareto-bar\" x=\"0\" y=\"0\" width=\"" + num(length) +
                "\" height=\"10\" fill=\"#c0504d\" data-case=\"" + escape(f.test_case) + "\" data-count=\"" +
                std::to_string(f.count) + "\"/></svg><span class=\"pareto-figures\">" + std::to_string(f.count) +
                " &middot; " + num(shares[i]) + "% cum.</span></a></li>";
    }
    return html + "</ol>";
}

}  // namespace station::serve
