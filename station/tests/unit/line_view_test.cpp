// The line's tiles as /api/line and /line give them: every key there, null
// where a station has nothing to say, and every value escaped on the page.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "serve/line_view.h"

namespace {

using nlohmann::json;
using station::serve::LineTile;

LineTile running_tile() {
    LineTile t;
    t.station = "st-<b>1</b>";
    t.state = "running";
    t.serial = "SN-\"<script>alert(1)</script>";
    t.plan = "aio";
    t.since = "2026-12-15T01:00:00.000Z";
    t.cases_done = 3;
    t.cases_listed = 12;
    t.last_outcome = "FAIL";
    t.last_seen = "2026-12-15T01:00:05Z";
    t.waiting = 2;
    t.oldest_waiting = "2026-12-15T00:59:00.000Z";
    t.software = "1.4.0";
    t.clashes = 7;
    t.clash_ids = {"run-<1>", "run-2"};
    t.clock_offset_s = -185.5;
    return t;
}

TEST(LineJson, EveryKeyOfEveryTile) {
    LineTile silent;
    silent.station = "never-heard";
    silent.state = "offline";
    const json line = station::serve::line_json({running_tile(), silent});
    ASSERT_EQ(line.size(), 2u);
    EXPECT_EQ(line[0], (json{{"station", "st-<b>1</b>"}, {"state", "running"},
                             {"serial", "SN-\"<script>alert(1)</script>"}, {"plan", "aio"},
                             {"since", "2026-12-15T01:00:00.000Z"}, {"progress", {{"done", 3}, {"listed", 12}}},
                             {"last_outcome", "FAIL"}, {"last_limit_sample", false},
                             {"last_seen", "2026-12-15T01:00:05Z"},
                             {"waiting", {{"runs", 2}, {"oldest", "2026-12-15T00:59:00.000Z"}}},
                             {"software", "1.4.0"}, {"alarm", nullptr},
                             {"blocked", json::array()}, {"verification_due", json::array()},
                             {"clashes", {{"runs", 7}, {"ids", {"run-<1>", "run-2"}}}},
                             {"left_out", nullptr}, {"clock_offset_s", -185.5}}));
    // Nothing known: null, never an empty text or a zero that looks like a count.
    EXPECT_EQ(line[1], (json{{"station", "never-heard"}, {"state", "offline"}, {"serial", nullptr},
                             {"plan", nullptr}, {"since", nullptr}, {"progress", nullptr},
                             {"last_outcome", nullptr}, {"last_limit_sample", false}, {"last_seen", nullptr},
                             {"waiting", nullptr},
                             {"software", nullptr}, {"alarm", nullptr}, {"blocked", json::array()},
                             {"verification_due", json::array()}, {"clashes", nullptr},
                             {"left_out", nullptr}, {"clock_offset_s", nullptr}}));
}

TEST(LinePage, TilesEscapedWithTheirFacts) {
    const std::string html = station::serve::line_page("all stations", {running_tile()});
    EXPECT_EQ(html.find("<script>alert"), std::string::npos);
    EXPECT_EQ(html.find("<b>1</b>"), std::string::npos);
    EXPECT_NE(html.find("data-station=\"st-&lt;b&gt;1&lt;/b&gt;\""), std::string::npos) << html;
    EXPECT_NE(html.find("<p class=\"state\">running</p>"), std::string::npos);
    EXPECT_NE(html.find("<dd class=\"progress\">3 of 12 cases</dd>"), std::string::npos);
    EXPECT_NE(html.find("<dd class=\"waiting\">2 runs wait since 2026-12-15T00:59:00.000Z</dd>"), std::string::npos);
    EXPECT_NE(html.find("<dd class=\"last-outcome\">FAIL</dd>"), std::string::npos);
    EXPECT_NE(html.find("<p class=\"tile-clash\">7 run ids also recorded by another station (clash): run-&lt;1&gt; run-2</p>"),
              std::string::npos) << html;
    EXPECT_NE(html.find("src=\"/assets/line.js\""), std::string::npos);
}

// A station's blocked plans and samples due, as its report gave them: said
// on its tile in plain words, escaped, the tile marked blocked.
TEST(LinePage, BlockedPlansAndSamplesDueOnTheTile) {
    station::central::StationReport report;
    report.state = "idle";
    report.last_outcome = "PASS";
    report.last_limit_sample = true;
    report.blocked = {{"aio<1>", "LS-<BAD>", "run-9", "2026-12-15T02:00:00.000Z",
                       "passed (expected FAIL at aio_acceptance Adc.Range)"}};
    report.verification_due = {{"relay", "2026-12-15T00:00:00.000Z", {"LS-GOOD-1", "LS-BAD-2"}}};
    const LineTile t = station::serve::own_tile("st-1", report);
    const json line = station::serve::line_json({t});
    EXPECT_EQ(line[0]["blocked"], (json::array({{{"plan", "aio<1>"}, {"serial", "LS-<BAD>"}, {"run_id", "run-9"},
                                                 {"since", "2026-12-15T02:00:00.000Z"},
                                                 {"why", "passed (expected FAIL at aio_acceptance Adc.Range)"}}})));
    EXPECT_EQ(line[0]["verification_due"],
              (json::array({{{"plan", "relay"}, {"since", "2026-12-15T00:00:00.000Z"},
                             {"due", {"LS-GOOD-1", "LS-BAD-2"}}}})));
    const std::string html = station::serve::line_page("line", {t});
    EXPECT_NE(html.find("class=\"station-tile idle blocked\""), std::string::npos) << html;
    EXPECT_NE(html.find("<p class=\"tile-blocked\">plan aio&lt;1&gt; blocked since 2026-12-15T02:00:00.000Z: limit "
                        "sample LS-&lt;BAD&gt; passed (expected FAIL at aio_acceptance Adc.Range) (run run-9)"),
              std::string::npos) << html;
    EXPECT_NE(html.find("<dd class=\"last-outcome\">PASS (limit sample)</dd>"), std::string::npos) << html;
    EXPECT_NE(html.find("<p class=\"tile-due\">verification due: plan relay (limit samples LS-GOOD-1, LS-BAD-2)</p>"),
              std::string::npos) << html;
    // Nothing blocked: no mark.
    const std::string quiet = station::serve::line_page("line", {running_tile()});
    EXPECT_EQ(quiet.find("blocked"), std::string::npos);
    EXPECT_EQ(quiet.find("tile-due"), std::string::npos);
}

TEST(LinePage, ClockSaidWhenMoreThanTwoMinutesOff) {
    const struct {
        std::optional<double> offset_s;
        const char* said;  // null: nothing
    } cases[] = {{std::nullopt, nullptr},
                 {119.0, nullptr},
                 {-120.0, nullptr},
                 {-185.5, "clock 3 min behind the server"},
                 {121.0, "clock 2 min ahead of the server"},
                 {-86400.0, "clock 24 h behind the server"}};
    for (const auto& c : cases) {
        auto tile = running_tile();
        tile.clock_offset_s = c.offset_s;
        const std::string html = station::serve::line_page("all stations", {tile});
        if (c.said) {
            EXPECT_NE(html.find(std::string("<p class=\"tile-clock\">") + c.said + "</p>"), std::string::npos) << html;
        } else {
            EXPECT_EQ(html.find("tile-clock"), std::string::npos) << c.offset_s.value_or(0);
        }
    }
}

TEST(LinePage, NoStationsSaidSo) {
    const std::string html = station::serve::line_page("all stations", {});
    EXPECT_NE(html.find("No stations yet."), std::string::npos);
    LineTile never;
    never.station = "new";
    never.state = "offline";
    EXPECT_NE(station::serve::line_page("all stations", {never}).find("<dd class=\"last-seen\">never</dd>"),
              std::string::npos);
}

}  // namespace
