// Factory function check of the base board. Each test case runs one of the
// board maker's check scripts through the shell and passes only on exit
// status 0. The raw value that system() returns is compared unchanged, so a
// failure shows the wait status (256 for exit 1, 32512 when the shell finds
// no interpreter). Set-up runs first and clean-up last by registration
// order alone; no case looks at another's result.
#include <gtest/gtest.h>

#include <cstdlib>

TEST(SETUP, INIT) {
    ASSERT_EQ(system("/usr/bin/python /usr/bin/KRSoftware/KR_init.py -fromfile"),0);
}

TEST(FUNCTION, I2C) {
    ASSERT_EQ(system("/usr/bin/python /usr/bin/KRSoftware/KR_test.py I2C"),0);
}

TEST(FUNCTION, SPI) {
    ASSERT_EQ(system("/usr/bin/python /usr/bin/KRSoftware/KR_test.py SPI"),0);
}

TEST(FUNCTION, CS) {
    ASSERT_EQ(system("/usr/bin/python /usr/bin/KRSoftware/KR_test.py CS"),0);
}

TEST(FUNCTION, RS485) {
    ASSERT_EQ(system("/usr/bin/python /usr/bin/KRSoftware/KR_test.py RS485"),0);
}

TEST(FUNCTION, RS232) {
    ASSERT_EQ(system("/usr/bin/python /usr/bin/KRSoftware/KR_test.py RS232"),0);
}

TEST(FUNCTION, UART) {
    ASSERT_EQ(system("/usr/bin/python /usr/bin/KRSoftware/KR_test.py UART"),0);
}

TEST(FUNCTION, RES_PINS) {
    ASSERT_EQ(system("/usr/bin/python /usr/bin/KRSoftware/KR_test.py RES_PINS"),0);
}

TEST(FUNCTION, ADD_INT) {
    ASSERT_EQ(system("/usr/bin/python /usr/bin/KRSoftware/KR_test.py ADD_INT"),0);
}

// The script knows this function as GETMAC, without the underscore.
TEST(FUNCTION, GET_MAC) {
    ASSERT_EQ(system("/usr/bin/python /usr/bin/KRSoftware/KR_test.py GETMAC"),0);
}

TEST(FUNCTION, LEDS) {
    ASSERT_EQ(system("/usr/bin/python /usr/bin/KRSoftware/KR_test.py LEDS"),0);
}

TEST(CLEANUP, EXIT) {
    ASSERT_EQ(system("/usr/bin/python /usr/bin/KRSoftware/KR_exit.py"),0);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
