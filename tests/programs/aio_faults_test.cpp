// aio_acceptance against faulty simulated analog I/O modules: each row is a
// fault, the one test case it must fail, and what the report must show.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fault_run.h"
#include "tavrix_sim/settings.h"

namespace {

using testsupport::FaultCase;

// One rule on the aio module.
std::string aio_fault(const std::string& fields) {
    // Wraps the fields of one rule, written without braces, into a whole scenario:
    // "op":"init","return":1 becomes {"faults":[{"module":"aio","op":"init","return":1}]}. The
    // rule is alone in its list, so the trace names it faults[0], the index the rows below look
    // for.
    return R"({"faults":[{"module":"aio",)" + fields + "}]}";
}

// A row reads: name, scenario, failing test case, checked expression, expected value, actual
// value, trace fragments that must appear, and fragments that must not. The absent fragments often
// name the next step of the same loop, such as bit=3 after a fault on bit=2, and so show that the
// test case stopped at its first failed check.
std::vector<FaultCase> aio_cases() {
    // Some rows mark the edges of a check from both sides: reading back 9998 or 10002 for 10000
    // fails, while 9999 and 10001 pass, so that row leaves its four report columns empty and only
    // requires the faults to show in the trace. The actual value is given as the report prints it,
    // in decimal: the mode word 0x0888 appears as 8*256 + 8*16 + 8 = 2184.
    std::vector<FaultCase> rows = {
        {"connection_test_fails", R"({"module_faults":{"aio":{"connection_test":1}}})",
         "Connection_Test.Legal_Modul0", "Testmodul0.ConnectionTest()", "0", "1",
         {"aio#0 ConnectionTest -> 1 fault=module_faults.aio.connection_test"},
         {"aio#0 init "}, true},
        {"input_bit_2_fails", aio_fault(R"("op":"get_InputBit","bit":2,"return":1)"),
         "Read_Input_Coil.DigitalInput", "Testmodul0.get_InputBit(i,&Status)", "0", "1",
         {"get_InputBit bit=0 -> 0", "get_InputBit bit=1 -> 0", "get_InputBit bit=2 -> 1 stored=0 fault=faults[0]"},
         {"get_InputBit bit=3 "}},
        {"high_impedance_serves_output_1", aio_fault(R"("op":"set_OutputRegister","register":1,"mode":0,"return":0)"),
         "High_IMP_Mode.Write_Read_Output_Register", "Testmodul0.set_OutputRegister(i,0xFF)", "1", "0",
         {"set_OutputRegister reg=1 value=255 -> 0 fault=faults[0]"},
         {"set_OutputRegister reg=2 value=255 "}},
        {"voltage_output_takes_10001",
         aio_fault(R"("op":"set_OutputRegister","register":1,"value":10001,"mode":1,"return":0,"store":"written")"),
         "Voltage_Output_Mode.Write_Read_Voltage", "Testmodul0.set_OutputRegister(i,Data)", "3", "0",
         {"set_OutputRegister reg=1 value=10001 -> 0 fault=faults[0]"},
         {"set_OutputRegister reg=2 value=10001 "}},
        {"voltage_output_refuses_10001_with_1",
         aio_fault(R"("op":"set_OutputRegister","register":1,"value":10001,"mode":1,"return":1)"),
         "Voltage_Output_Mode.Write_Read_Voltage", "Testmodul0.set_OutputRegister(i,Data)", "3", "1",
         {"set_OutputRegister reg=1 value=10001 -> 1 fault=faults[0]"}, {"reg=2 value=10001 "}},
        {"voltage_output_refuses_10001_but_stores_it",
         aio_fault(R"("op":"set_OutputRegister","register":1,"value":10001,"mode":1,"return":3,"store":"written")"),
         "Voltage_Output_Mode.Write_Read_Voltage", "(__int16_t)Data", "500", "10001",
         {"set_OutputRegister reg=1 value=10001 -> 3 fault=faults[0]", "get_OutputRegister reg=1 -> 0 stored=10001"},
         {"reg=2 value=10001 "}},
        {"voltage_input_does_not_serve_input_1",
         aio_fault(R"("op":"get_InputRegister","register":1,"mode":2,"return":1)"),
         "Voltage_Input_Mode.Read_Input_Register", "Testmodul0.get_InputRegister(i,&Data)", "0", "1",
         {"set_OutputRegister reg=0 value=0x2222", "get_InputRegister reg=1 -> 1 stored=2500 fault=faults[0]"}},
        {"voltage_input_serves_input_5",
         aio_fault(R"("op":"get_InputRegister","register":5,"mode":2,"return":0)"),
         "Voltage_Input_Mode.Read_Input_Register", "Testmodul0.get_InputRegister(i,&Data)", "1", "0",
         {"get_InputRegister reg=4 -> 0", "get_InputRegister reg=5 -> 0 stored=32768 fault=faults[0]"}},
        {"refused_read_leaves_buffer_untouched",
         aio_fault(R"("op":"get_OutputRegister","register":1,"mode":2,"store":"untouched")"),
         "Voltage_Input_Mode.Write_Read_Output_Register", "(__int16_t)Data", "-32768", "0",
         {"get_OutputRegister reg=1 -> 1 untouched fault=faults[0]"}},
        {"current_output_reads_back_9998",
         aio_fault(R"("op":"get_OutputRegister","register":9,"mode":3,"occurrence":1,"store":9998)"),
         "mA_OUT_0_20.Write_Read_Output_Register", "(__int16_t)Data", "10000", "9998",
         {"get_OutputRegister reg=9 -> 0 stored=9998 fault=faults[0]"}},
        {"current_output_reads_back_10002",
         aio_fault(R"("op":"get_OutputRegister","register":9,"mode":3,"occurrence":1,"store":10002)"),
         "mA_OUT_0_20.Write_Read_Output_Register", "(__int16_t)Data", "10000", "10002",
         {"get_OutputRegister reg=9 -> 0 stored=10002 fault=faults[0]"}},
        {"current_output_reads_back_9999_and_10001",
         R"({"faults":[
              {"module":"aio","op":"get_OutputRegister","register":9,"mode":3,"store":9999},
              {"module":"aio","op":"get_OutputRegister","register":12,"mode":3,"store":10001},
              {"module":"aio","op":"get_OutputRegister","register":9,"mode":5,"store":10001},
              {"module":"aio","op":"get_OutputRegister","register":12,"mode":5,"store":9999}]})",
         "", "", "", "",
         {"reg=9 -> 0 stored=9999 fault=faults[0]", "reg=12 -> 0 stored=10001 fault=faults[1]",
          "reg=9 -> 0 stored=10001 fault=faults[2]", "reg=12 -> 0 stored=9999 fault=faults[3]"}},
        {"current_output_stores_20001_clipped",
         aio_fault(R"("op":"set_OutputRegister","register":9,"value":20001,"mode":3,"return":3,"store":"clipped")"),
         "mA_OUT_0_20.Write_Read_Output_Register", "(__int16_t)Data", "10000", "20000",
         {"set_OutputRegister reg=9 value=20001 -> 3 fault=faults[0]", "get_OutputRegister reg=9 -> 0 stored=20000"}},
        {"mode_5_takes_3999",
         aio_fault(R"("op":"set_OutputRegister","register":9,"value":3999,"mode":5,"return":0,"store":"written")"),
         "mA_OUT_4_20.Write_Read_Output_Register", "Testmodul0.set_OutputRegister(i,Data)", "ExpectedReturn", "0",
         {"set_OutputRegister reg=9 value=3999 -> 0 fault=faults[0]"}, {"reg=10 value=3999 "}},
        {"digital_input_mode_word_reads_0x0888",
         aio_fault(R"("op":"get_OutputRegister","register":0,"mode":8,"occurrence":1,"store":"0x0888")"),
         "Digital_In_Mode.Read_Input_Register", "Data", "0x8888", "2184",
         {"get_OutputRegister reg=0 -> 0 stored=0x0888 fault=faults[0]", "set_OutputRegister reg=0 value=0x8888",
          "get_OutputRegister reg=0 -> 0 stored=0x8888"}},
    };

    // Register 17 answering 0 in every mode whose loop ends at 17: the
    // output loops of all nine modes, the input loops of modes 0 and 1.
    const std::map<int, std::string> write_test = {
        {0, "High_IMP_Mode.Write_Read_Output_Register"},  {1, "Voltage_Output_Mode.Write_Read_Voltage"},
        {2, "Voltage_Input_Mode.Write_Read_Output_Register"}, {3, "mA_OUT_0_20.Write_Read_Output_Register"},
        {4, "mA_IN_0_20.Write_Read_Output_Register"},    {5, "mA_OUT_4_20.Write_Read_Output_Register"},
        {6, "mA_IN_4_20.Write_Read_Output_Register"},    {7, "Temp_In_Mode.Write_Read_Output_Register"},
        {8, "Digital_In_Mode.Write_Read_Output_Register"},
    };
    for (const auto& [mode, test] : write_test) {
        const std::string m = std::to_string(mode);
        // The rule text ends in "mode": so that the number can be appended: mode 3 gives "mode":3
        // and the row name output_17_answers_0_in_mode_3. The 0xFF of the checked call shows in
        // the trace as value=255.
        rows.push_back({"output_17_answers_0_in_mode_" + m,
                        aio_fault(R"("op":"set_OutputRegister","register":17,"return":0,"mode":)" + m), test,
                        "Testmodul0.set_OutputRegister(i,0xFF)", "1", "0",
                        {"set_OutputRegister reg=17 value=255 -> 0 fault=faults[0]"}});
    }
    const std::map<int, std::string> read_test = {
        {0, "High_IMP_Mode.Read_Input_Register"}, {1, "Voltage_Output_Mode.Read_Input_Register"}};
    for (const auto& [mode, test] : read_test) {
        const std::string m = std::to_string(mode);
        // The rule changes the answer but sets no stored value, so the trace still shows 32768,
        // the bit pattern that a signed 16-bit variable reads as -32768. The failure comes from
        // the return code alone.
        rows.push_back({"input_17_answers_0_in_mode_" + m,
                        aio_fault(R"("op":"get_InputRegister","register":17,"return":0,"mode":)" + m), test,
                        "Testmodul0.get_InputRegister(i,&Data)", "1", "0",
                        {"get_InputRegister reg=17 -> 0 stored=32768 fault=faults[0]"}});
    }
    // The control row: without a rule nothing may fail and no trace line may contain fault=, so a
    // fault applied on its own would be noticed here.
    rows.push_back({"good_module", "{}", "", "", "", "", {"aio#0 construct -> 0", "aio#0 destroy -> 0"}, {"fault="}});
    return rows;
}

class AioFaults : public testing::TestWithParam<FaultCase> {};

TEST_P(AioFaults, FailsOnlyItsTestCase) {
    testsupport::check_fault_case(testsupport::program("aio_acceptance"), GetParam());
}

// googletest takes the test names from this function and accepts only letters, digits and
// underscores, without duplicates, so a new row needs a unique name of that form.
INSTANTIATE_TEST_SUITE_P(Table, AioFaults, testing::ValuesIn(aio_cases()),
                         [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// A good module: the trace holds exactly the library calls that each test
// case's checks imply. Every check is one call except the value checks
// ("Data", "(__int16_t)Data", the near checks), which call nothing.
TEST(AioTrace, GoodRunMakesOneCallPerCallCheck) {
    // checks counts all checks of a test case, and value_checks those among them that make no
    // library call; the difference is the number of trace lines expected.
    struct Count {
        const char* test;
        int checks;
        int value_checks;
    };
    // Rows are looked up by test name, so their order is free, but each test case needs one.
    // Voltage_Output_Mode.Write_Read_Voltage has 69 checks, of which 1 + 16 = 17 only compare
    // values, which leaves 52 calls. Adding or removing a check in a test case means changing its
    // row.
    const std::vector<Count> counts = {
        {"Connection_Test.Legal_Modul0", 2, 0},
        {"Read_Input_Coil.DigitalInput", 5, 0},
        {"High_IMP_Mode.Read_Input_Register", 19, 0},
        {"High_IMP_Mode.Write_Read_Output_Register", 37, 1},
        {"Voltage_Output_Mode.Read_Input_Register", 19, 0},
        {"Voltage_Output_Mode.Write_Read_Voltage", 69, 1 + 16},
        {"Voltage_Input_Mode.Read_Input_Register", 24, 1},
        {"Voltage_Input_Mode.Write_Read_Output_Register", 57, 1 + 12},
        {"mA_OUT_0_20.Read_Input_Register", 20, 1},
        {"mA_OUT_0_20.Write_Read_Output_Register", 61, 1 + 16},
        {"mA_IN_3_20.Read_Input_Register", 24, 1},
        {"mA_IN_0_20.Write_Read_Output_Register", 61, 1 + 16},
        {"mA_OUT_4_20.Read_Input_Register", 20, 1},
        {"mA_OUT_4_20.Write_Read_Output_Register", 85, 1 + 24},
        {"mA_IN_4_20.Read_Input_Register", 24, 1},
        {"mA_IN_4_20.Write_Read_Output_Register", 61, 1 + 16},
        {"Temp_In_Mode.Read_Input_Register", 24, 1},
        {"Temp_In_Mode.Write_Read_Output_Register", 61, 1 + 16},
        {"Digital_In_Mode.Read_Input_Register", 24, 1},
        {"Digital_In_Mode.Write_Read_Output_Register", 61, 1 + 16},
    };

    // Traced to standard output, the calls fall between googletest's lines.
    testsupport::RunOptions options;
    options.set_env[tavrix_sim::kTraceSetting] = "stdout";
    const auto run = testsupport::run_program(testsupport::program_path("aio_acceptance"), options);
    // The counts hold only for a run in which every check passes, so after a failure the output is
    // printed and nothing is compared.
    ASSERT_EQ(run.exit_status, 0) << run.out;

    const std::string run_mark = "[ RUN      ] ";
    const std::string call_mark = "[tavrix_sim] aio#0 ";
    std::vector<std::string> order;
    std::map<std::string, int> calls;
    // These two counters and the flag split the output into three phases: before the first test
    // case, during the test cases, and after googletest's closing line.
    int before_first = 0;
    int after_last = 0;
    bool finished = false;
    std::istringstream out(run.out);
    for (std::string line; std::getline(out, line);) {
        if (line.rfind(run_mark, 0) == 0) {
            order.push_back(line.substr(run_mark.size()));
        } else if (line.rfind("[==========] ", 0) == 0 && !order.empty()) {
            // googletest prints a line with this mark both before the first test case and after
            // the last. order is still empty at the opening one, so only the closing one sets
            // finished.
            finished = true;
        } else if (line.rfind(call_mark, 0) == 0) {
            // A call belongs to the test case whose start line was seen last. finished is checked
            // first, because order is not empty at the end and the destructor would otherwise be
            // added to the last test case.
            if (finished) ++after_last;
            else if (order.empty()) ++before_first;
            else ++calls[order.back()];
        }
    }
    EXPECT_EQ(before_first, 1) << "the constructor";
    EXPECT_EQ(after_last, 1) << "the destructor";
    ASSERT_EQ(order, testsupport::program("aio_acceptance").tests);
    ASSERT_EQ(order.size(), counts.size());
    for (const Count& c : counts) {
        // For a name that never ran, calls[] inserts 0, which differs from every expected number,
        // so a misspelt row fails and does not go unnoticed.
        EXPECT_EQ(calls[c.test], c.checks - c.value_checks) << c.test;
    }
}

}  // namespace
