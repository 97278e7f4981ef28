// relay_acceptance against faulty simulated relay modules.
#include <gtest/gtest.h>

#include <vector>

#include "fault_run.h"

namespace {

using testsupport::FaultCase;

const std::vector<FaultCase> kRelayCases = {
    {"config_register_keeps_all_eight_bits", R"({"module_faults":{"relay":{"config_mask":"0xFF"}}})",
     "Write_Read_Output_Register.Set_Config_inversion", "Data", "0x0F", "255",
     {"relay#0 set_OutputRegister reg=0 value=255 -> 0 fault=module_faults.relay.config_mask",
      "relay#0 get_OutputRegister reg=0 -> 0 stored=255", "relay#0 set_OutputRegister reg=0 value=0 -> 0",
      "relay#0 get_OutputRegister reg=0 -> 0 stored=0"},
     // Writing 0 keeps what a good module keeps: not the mask's doing.
     {"value=0 -> 0 fault="}},
    // Coils 6 and 7 are never written true; Write_0 still starts at coil 0.
    {"coil_5_refused_in_write_1",
     R"({"faults":[{"module":"relay","op":"set_OutputBit","bit":5,"value":true,"return":1,"store":"nothing"}]})",
     "Write_Output_Coil.Write_1", "Testmodul0.set_OutputBit(i,Status)", "0", "1",
     {"set_OutputBit bit=4 value=1 -> 0", "set_OutputBit bit=5 value=1 -> 1 fault=faults[0]",
      "set_OutputBit bit=0 value=0 -> 0", "set_OutputBit bit=5 value=0 -> 0", "set_OutputBit bit=7 value=0 -> 0"},
     {"set_OutputBit bit=6 value=1", "set_OutputBit bit=7 value=1"}},
    // No init(); all seven test cases still run, on a module never initialised.
    {"connection_test_fails", R"({"module_faults":{"relay":{"connection_test":1}}})", "Connection_Test.Modul_1",
     "Testmodul0.ConnectionTest()", "0", "1",
     {"relay#0 construct bus=3 -> 0", "relay#0 ConnectionTest -> 1 fault=module_faults.relay.connection_test",
      "relay#0 set_OutputBit bit=0 value=1 -> 1", "relay#0 set_OutputBit bit=0 value=0 -> 1",
      "relay#0 set_OutputRegister reg=0 value=255 -> 1", "relay#0 set_OutputRegister reg=1 value=255 -> 1",
      "relay#0 set_OutputRegister reg=0 value=0 -> 1", "relay#0 set_OutputRegister reg=1 value=255 -> 1"},
     {"relay#0 init "}, true},
    {"good_module", "{}", "", "", "", "", {"relay#0 construct bus=3 -> 0", "relay#0 init -> 0"}, {"fault="}},
};

class RelayFaults : public testing::TestWithParam<FaultCase> {};

// The row carries the whole expectation and the body adds none of its own, so a new relay fault
// needs only a new row in kRelayCases.
TEST_P(RelayFaults, FailsOnlyItsTestCase) {
    testsupport::check_fault_case(testsupport::program("relay_acceptance"), GetParam());
}

// googletest requires these generated names to be unique, non-empty and made of letters, digits
// and underscores, so every row name must keep to that.
INSTANTIATE_TEST_SUITE_P(Table, RelayFaults, testing::ValuesIn(kRelayCases),
                         [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
