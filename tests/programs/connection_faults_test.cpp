// pwm_acceptance and temp_acceptance against modules whose connection test
// or initialisation fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fault_run.h"

namespace {

using testsupport::FaultCase;

struct ProgramFault {
    std::string program;
    FaultCase row;
};

const std::vector<ProgramFault> kCases = {
    {"pwm_acceptance",
     {"pwm_connection_test_fails", R"({"module_faults":{"pwm":{"connection_test":1}}})", "Connection_Test.Modul_1",
      "Testmodul0.ConnectionTest()", "0", "1", {"pwm#0 ConnectionTest -> 1 fault=module_faults.pwm.connection_test"},
      {"pwm#0 init "}}},
    {"pwm_acceptance",
     {"pwm_init_fails", R"({"module_faults":{"pwm":{"init":3}}})", "Connection_Test.Modul_1", "Testmodul0.init()",
      "0", "3", {"pwm#0 ConnectionTest -> 0", "pwm#0 init -> 3 fault=module_faults.pwm.init"}}},
    {"pwm_acceptance", {"pwm_good_module", "{}", "", "", "", "", {"pwm#0 init -> 0"}, {"fault="}}},
    {"temp_acceptance",
     {"temp_connection_test_fails", R"({"module_faults":{"temperature":{"connection_test":2}}})",
      "Connection_Test.Modul_1", "Testmodul0.ConnectionTest()", "0", "2",
      {"temperature#0 ConnectionTest -> 2 fault=module_faults.temperature.connection_test"},
      {"temperature#0 init "}}},
    {"temp_acceptance",
     {"temp_init_fails", R"({"module_faults":{"temperature":{"init":1}}})", "Connection_Test.Modul_1",
      "Testmodul0.init()", "0", "1",
      {"temperature#0 ConnectionTest -> 0", "temperature#0 init -> 1 fault=module_faults.temperature.init"}}},
    {"temp_acceptance", {"temp_good_module", "{}", "", "", "", "", {"temperature#0 init -> 0"}, {"fault="}}},
};

void PrintTo(const ProgramFault& c, std::ostream* out) { *out << c.row.name; }

class ConnectionFaults : public testing::TestWithParam<ProgramFault> {};

TEST_P(ConnectionFaults, FailsTheConnectionTestCase) {
    testsupport::check_fault_case(testsupport::program(GetParam().program), GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(Table, ConnectionFaults, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ProgramFault>& info) { return info.param.row.name; });

}  // namespace
