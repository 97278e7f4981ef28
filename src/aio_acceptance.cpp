// Factory acceptance test of the analog I/O module: bring-up, the four input
// bits, then each channel mode in turn. The test cases share one module
// object and run in source order; every case after the first writes the
// channel-mode word it needs before touching any other register.
#include <gtest/gtest.h>

#include <libtavrix/tavrix_logger.h>
#include <libtavrix/tavrix_modul.h>

// Drives one analog module through the mode codes 0 to 8 and checks which registers answer in
// each. A mode case writes the same code for all four channels to output register 0, then sweeps
// the register numbers, mostly in groups of four, and compares the return codes: 0 served, 1 not
// available, 3 value refused. The object is global, so its constructor runs before main and before
// googletest is initialised. A failed ASSERT ends only its own test case; the later ones still run
// on the same module, in the mode last accepted.
Aio_Module Testmodul0(0, nullptr);

// The connection is tested before init, and a failure there returns from the case, so init is then
// not called at all. The later cases do not check for this and would run on a module that was
// never initialised.
TEST(Connection_Test, Legal_Modul0) {
    ASSERT_EQ(Testmodul0.ConnectionTest(),0);
    ASSERT_EQ(Testmodul0.init(),0);
}

TEST(Read_Input_Coil, DigitalInput) {
    bool Status = false;
    // One hex digit per channel: 0x8888 holds code 8, digital input, four times. The bits are read
    // in this mode, so the write has to come before the loop.
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x8888),0);
    for (__uint8_t i = 0; i <= 3; i++) {
        // Only the return code is checked. The level stored in Status is not compared, so the case
        // passes with the inputs high or low.
        ASSERT_EQ(Testmodul0.get_InputBit(i,&Status),0);
    }
}

// Mode 0: high impedance. Only register 0 of each kind is served.
TEST(High_IMP_Mode, Read_Input_Register) {
    __uint16_t Data = 0;
    // Code 0 for all four channels. The write is repeated in each case so that the case does not
    // depend on the mode left by the one before it, for instance when a test filter skips that
    // one.
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x0),0);
    ASSERT_EQ(Testmodul0.get_InputRegister(0,&Data),0);
    // 17 is one past the highest group used in any mode, 13 to 16, so the sweep covers all the
    // groups and the first number beyond them.
    for (__uint8_t i = 1; i <= 17; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
}

// Output side of mode 0: the mode word itself stays writable and readable, while a write and a
// read of any register from 1 to 17 both have to return 1.
TEST(High_IMP_Mode, Write_Read_Output_Register) {
    __uint16_t Data = 0;
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x0),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0);
    for (__uint8_t i = 1; i <= 17; i++) {
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,0xFF),1);
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),1);
    }
}

// Mode 1: voltage output on output registers 1 to 8.
TEST(Voltage_Output_Mode, Read_Input_Register) {
    __uint16_t Data = 0;
    // Code 1 in each of the four hex digits puts all channels into voltage output.
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x1111),0);
    ASSERT_EQ(Testmodul0.get_InputRegister(0,&Data),0);
    for (__uint8_t i = 1; i <= 17; i++) {
        // An output mode serves no input register but 0, so each of these reads has to be refused
        // although the same numbers are valid on the output side.
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
}

// Checks the two served groups in three passes: store a valid value, try one that is too large,
// then confirm that the registers above 8 are refused. The second pass relies on the values stored
// by the first, so the order of the loops matters.
TEST(Voltage_Output_Mode, Write_Read_Voltage) {
    __uint16_t Data = 0;
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x1111),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x1111);
    for (__uint8_t i = 1; i <= 4; i++) {
        Data = 500;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),0);
        // Cleared so that the comparison below can only succeed if the read really delivers 500,
        // not because the written value is still in the variable.
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),0);
        ASSERT_EQ(Data,500);
    }
    // The second group gets 5000 where the first got 500. The differing values let the later pass
    // tell the two groups apart.
    for (__uint8_t i = 5; i <= 8; i++) {
        Data = 5000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),0);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),0);
        ASSERT_EQ(Data,5000);
    }
    // Out of range: refused with 3, the value written above must survive.
    for (__uint8_t i = 1; i <= 8; i++) {
        Data = 10001;
        // Code 3 and not 1: the register is served in this mode, and only the value is refused.
        // The same 10001 is too large for both groups.
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),3);
        Data = 0;
        // The read has to succeed even though the write just before it was refused.
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),0);
        // The expected value follows the group: register 4 still holds 500, register 5 still holds
        // 5000.
        if (i <= 4) {
            ASSERT_EQ((__int16_t)Data,500);
        } else {
            ASSERT_EQ((__int16_t)Data,5000);
        }
    }
    // Registers 9 to 12 belong to the current output modes and 13 to 17 are not served as outputs
    // in any mode tested here, so both directions return 1.
    for (__uint8_t i = 9; i <= 17; i++) {
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,0xFF),1);
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),1);
    }
}

// Mode 2: voltage input on input registers 1 to 4 and 9 to 12.
TEST(Voltage_Input_Mode, Read_Input_Register) {
    __uint16_t Data = 0;
    // Code 2 for all four channels, read back below to make sure the module took the word before
    // the sweeps judge it by that mode.
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x2222),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x2222);
    ASSERT_EQ(Testmodul0.get_InputRegister(0,&Data),0);
    for (__uint8_t i = 1; i <= 4; i++) {
        // The measured voltage is not compared, since it depends on what is connected; being
        // served is the whole check.
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),0);
    }
    // This group is served in temperature mode only, so here it lies as a refused gap between two
    // served groups.
    for (__uint8_t i = 5; i <= 8; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),0);
    }
    for (__uint8_t i = 13; i <= 16; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    // Goes on to 20, past the last group, to check that numbers beyond it are reported as not
    // available too.
    for (__uint8_t i = 17; i <= 20; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
}

// Counterpart on the output side: with the channels set to input, no output register but 0 may
// accept a write or a read.
TEST(Voltage_Input_Mode, Write_Read_Output_Register) {
    __uint16_t Data = 0;
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x2222),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x2222);
    for (__uint8_t i = 1; i <= 4; i++) {
        // One expectation covers both the write and the read, as the two have to be refused alike.
        __uint16_t ExpectedReturn = 1;
        Data = 500;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        // A refused read still fills the variable, with 0x8000. The cast matters: as an unsigned
        // value that is 32768, which would never equal -32768. As Data was 0 before the call, the
        // marker must come from the module.
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 5; i <= 8; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 5000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    // The large value makes no difference here: a register the mode does not serve returns 1, not
    // the 3 of a refused value.
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 10001;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    // Covers 9 to 12 again with a small value and continues up to 17; here only the return codes
    // are checked.
    for (__uint8_t i = 9; i <= 17; i++) {
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,0xFF),1);
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),1);
    }
}

// Mode 3: current output 0 to 20 mA on output registers 9 to 12.
TEST(mA_OUT_0_20, Read_Input_Register) {
    __uint16_t Data = 0;
    // Code 3 for all four channels. As in the other output modes, only input register 0 is
    // expected to answer below.
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x3333),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x3333);
    ASSERT_EQ(Testmodul0.get_InputRegister(0,&Data),0);
    for (__uint8_t i = 1; i <= 4; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 5; i <= 8; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 13; i <= 16; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
}

// Besides the current registers 9 to 12, this mode also serves 1 to 4, while 5 to 8, served in
// voltage output, are refused. The passes over 9 to 12 build on each other: a valid value first,
// then one out of range.
TEST(mA_OUT_0_20, Write_Read_Output_Register) {
    __uint16_t Data = 0;
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x3333),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x3333);
    for (__uint8_t i = 1; i <= 4; i++) {
        __uint16_t ExpectedReturn = 0;
        Data = 500;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        // This group has to return exactly what was written, unlike registers 9 to 12, which get a
        // tolerance.
        ASSERT_EQ((__int16_t)Data,500);
    }
    for (__uint8_t i = 5; i <= 8; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 5000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        // The 0x8000 marker again, this time in an output mode: it depends on whether the register
        // is served, not on the direction of the channel.
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    // The converter on registers 9 to 12 may read back one count off.
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 0;
        Data = 10000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        // Accepts 9999, 10000 and 10001.
        ASSERT_NEAR((__int16_t)Data,10000,1);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 3;
        Data = 20001;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        // A literal 0, because ExpectedReturn holds the 3 meant for the write; the read itself has
        // to succeed.
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),0);
        // Had the refused value been stored, 20001 would be read, far outside the tolerance around
        // 10000.
        ASSERT_NEAR((__int16_t)Data,10000,1);
    }
    for (__uint8_t i = 13; i <= 17; i++) {
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,0xFF),1);
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),1);
    }
}

// Mode 4: current input on input registers 1 to 4 and 13 to 16.
TEST(mA_IN_3_20, Read_Input_Register) {
    __uint16_t Data = 0;
    // Code 4 for all four channels. Compared with voltage input, registers 1 to 4 stay served, but
    // the second served group moves from 9 to 12 up to 13 to 16.
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x4444),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x4444);
    ASSERT_EQ(Testmodul0.get_InputRegister(0,&Data),0);
    for (__uint8_t i = 1; i <= 4; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),0);
    }
    for (__uint8_t i = 5; i <= 8; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    // Served in voltage input mode, refused here.
    for (__uint8_t i = 9; i <= 12; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 13; i <= 16; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),0);
    }
    for (__uint8_t i = 17; i <= 20; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
}

// The suite name differs from that of the case above, so googletest reports the two separately,
// and a filter on one name does not select the other.
TEST(mA_IN_0_20, Write_Read_Output_Register) {
    __uint16_t Data = 0;
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x4444),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x4444);
    for (__uint8_t i = 1; i <= 4; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 500;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 5; i <= 8; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 5000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 10000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    // Current output answers 20001 with 3, but here the result is 1: the mode makes the register
    // unavailable, whatever the value.
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 20001;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 13; i <= 17; i++) {
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,0xFF),1);
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),1);
    }
}

// Mode 5: current output 4 to 20 mA; also refuses 1001 and 3999.
TEST(mA_OUT_4_20, Read_Input_Register) {
    __uint16_t Data = 0;
    // Code 5 for all four channels; the input side has to look the same as in mode 3.
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x5555),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x5555);
    ASSERT_EQ(Testmodul0.get_InputRegister(0,&Data),0);
    for (__uint8_t i = 1; i <= 4; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 5; i <= 8; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 13; i <= 16; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
}

// Serves the same output registers as mode 3, with extra range checks. Each group is first given a
// valid value, 500 or 10000, and the refused writes that follow have to leave it in place.
TEST(mA_OUT_4_20, Write_Read_Output_Register) {
    __uint16_t Data = 0;
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x5555),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x5555);
    for (__uint8_t i = 1; i <= 4; i++) {
        __uint16_t ExpectedReturn = 0;
        Data = 500;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,500);
    }
    for (__uint8_t i = 1; i <= 4; i++) {
        __uint16_t ExpectedReturn = 3;
        // Too large for registers 1 to 4, though 1001 would be well within what registers 9 to 12
        // take in voltage terms elsewhere; the limit belongs to the group.
        Data = 1001;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),0);
        ASSERT_EQ((__int16_t)Data,500);
    }
    for (__uint8_t i = 5; i <= 8; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 5000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 0;
        Data = 10000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_NEAR((__int16_t)Data,10000,1);
    }
    // First side of the range check: a value above the upper limit.
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 3;
        Data = 20001;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),0);
        ASSERT_NEAR((__int16_t)Data,10000,1);
    }
    // Other side: in this mode the range also has a lower limit, so 3999 is refused while 10000
    // was taken. The stored value still has to read as 10000, give or take one.
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 3;
        Data = 3999;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),0);
        ASSERT_NEAR((__int16_t)Data,10000,1);
    }
    for (__uint8_t i = 13; i <= 17; i++) {
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,0xFF),1);
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),1);
    }
}

// Mode 6: current input 4 to 20 mA, served like mode 4.
TEST(mA_IN_4_20, Read_Input_Register) {
    __uint16_t Data = 0;
    // Code 6 for all four channels.
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x6666),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x6666);
    ASSERT_EQ(Testmodul0.get_InputRegister(0,&Data),0);
    for (__uint8_t i = 1; i <= 4; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),0);
    }
    for (__uint8_t i = 5; i <= 8; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    // As in mode 4, the second served group is 13 to 16; the readings are again not compared.
    for (__uint8_t i = 13; i <= 16; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),0);
    }
    for (__uint8_t i = 17; i <= 20; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
}

// Repeats the output checks of mode 4: nothing but the mode word is served, and refused reads
// deliver the 0x8000 marker.
TEST(mA_IN_4_20, Write_Read_Output_Register) {
    __uint16_t Data = 0;
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x6666),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x6666);
    for (__uint8_t i = 1; i <= 4; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 500;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 5; i <= 8; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 5000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 10000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    // Second pass with a value that mode 5 refuses with 3; here the answer stays 1.
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 20001;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 13; i <= 17; i++) {
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,0xFF),1);
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),1);
    }
}

// Mode 7: temperature input on input registers 5 to 8.
TEST(Temp_In_Mode, Read_Input_Register) {
    __uint16_t Data = 0;
    // Code 7 for all four channels. The pattern is the reverse of the other input modes: 1 to 4
    // are refused and 5 to 8 are served.
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x7777),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x7777);
    ASSERT_EQ(Testmodul0.get_InputRegister(0,&Data),0);
    for (__uint8_t i = 1; i <= 4; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 5; i <= 8; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),0);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 13; i <= 16; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 17; i <= 20; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
}

// The temperature group 5 to 8 exists on the input side only; writing or reading the same numbers
// as outputs has to be refused.
TEST(Temp_In_Mode, Write_Read_Output_Register) {
    __uint16_t Data = 0;
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x7777),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x7777);
    for (__uint8_t i = 1; i <= 4; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 500;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 5; i <= 8; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 5000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 10000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 20001;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 13; i <= 17; i++) {
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,0xFF),1);
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),1);
    }
}

// Mode 8: digital input. No register besides register 0 is served.
TEST(Digital_In_Mode, Read_Input_Register) {
    __uint16_t Data = 0;
    // Code 8 for all four channels, the same word the coil case near the top sets before reading
    // the input bits. In this mode the inputs are reached as bits, not as registers.
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x8888),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x8888);
    ASSERT_EQ(Testmodul0.get_InputRegister(0,&Data),0);
    for (__uint8_t i = 1; i <= 4; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 5; i <= 8; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 13; i <= 16; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
    for (__uint8_t i = 17; i <= 20; i++) {
        ASSERT_EQ(Testmodul0.get_InputRegister(i,&Data),1);
    }
}

// Last mode case; it leaves the module in digital input, as nothing resets the mode afterwards.
TEST(Digital_In_Mode, Write_Read_Output_Register) {
    __uint16_t Data = 0;
    ASSERT_EQ(Testmodul0.set_OutputRegister(0,0x8888),0);
    ASSERT_EQ(Testmodul0.get_OutputRegister(0,&Data),0);
    ASSERT_EQ(Data,0x8888);
    for (__uint8_t i = 1; i <= 4; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 500;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 5; i <= 8; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 5000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 10000;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    for (__uint8_t i = 9; i <= 12; i++) {
        __uint16_t ExpectedReturn = 1;
        Data = 20001;
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,Data),ExpectedReturn);
        Data = 0;
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),ExpectedReturn);
        ASSERT_EQ((__int16_t)Data,-32768);
    }
    // Closes the sweep above the current registers; only the return codes are compared here.
    for (__uint8_t i = 13; i <= 17; i++) {
        ASSERT_EQ(Testmodul0.set_OutputRegister(i,0xFF),1);
        ASSERT_EQ(Testmodul0.get_OutputRegister(i,&Data),1);
    }
}

// InitGoogleTest takes its own options, such as a filter, out of argv. The result of RUN_ALL_TESTS
// becomes the exit status, 0 only if no test failed.
int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
