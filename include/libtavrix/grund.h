// Base board: GPIO numbers of its LEDs and inputs, and the I2C bus.
#ifndef LIBTAVRIX_GRUND_H
#define LIBTAVRIX_GRUND_H

static const int LL_LED_Map[3] = {496, 497, 498};
static const int LL_GPIO_IN_Map[9] = {503, 501, 500, 0, 22, 1, 27, 13, 12};

// Opens an I2C bus device node; returns the bus handle, or -1.
int i2c_open(const char* device);

#endif
