// PWM module on the I2C bus.
#ifndef LIBTAVRIX_PWM_H
#define LIBTAVRIX_PWM_H

#include "tavrix_modul.h"

// I2C addresses of PWM modules 0 to 7.
static const __uint8_t PwmAddressMap[8] = {0x41, 0x43, 0x45, 0x49, 0x47, 0x4B, 0x4D, 0x4F};
// Controller registers: prescaler, then the first register of each channel.
static const __uint8_t PCA_REG_Map[5] = {0xFE, 0x0A, 0x0E, 0x12, 0x16};
static const __uint8_t PCA_LED_Map[4] = {0x26, 0x2A, 0x2E, 0x32};

class PwmModule : public TavrixModule {
public:
    PwmModule(int bus, int modNr, TavrixLogger* logger, int frequency);
    ~PwmModule() override;

    int init() override;
    int ConnectionTest() override;
    int get_InputBit(__uint8_t bit, bool* state) override;
    int set_OutputBit(__uint8_t bit, bool state) override;
    int get_OutputBit(__uint8_t bit, bool* state) override;
    int get_InputRegister(__uint8_t reg, __uint16_t* value) override;
    int set_OutputRegister(__uint8_t reg, __uint16_t value) override;
    int get_OutputRegister(__uint8_t reg, __uint16_t* value) override;
    int StopThreads() override;

protected:
    int I2CBus;
    int Frequency;
};

#endif
