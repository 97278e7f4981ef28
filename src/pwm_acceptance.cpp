// Factory acceptance test of the PWM module: connection test and
// initialisation.
#include <gtest/gtest.h>

#include <libtavrix/grund.h>
#include <libtavrix/pwm.h>

// The bus handle is not examined; an unusable bus shows in the test.
int I2Cbus = i2c_open("/dev/i2c-1");
PwmModule Testmodul0(I2Cbus, 0, nullptr, 200);

TEST(Connection_Test, Modul_1) {
    ASSERT_EQ(Testmodul0.ConnectionTest(),0);
    ASSERT_EQ(Testmodul0.init(),0);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
