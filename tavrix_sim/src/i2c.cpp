/*
 * Opens a bus on the shared bench; null gives -1.
 */
#include <libtavrix/grund.h>

#include "tavrix_sim/bench.h"

int i2c_open(const char* device) {
    return device ? tavrix_sim::Bench::instance().open_bus(device) : -1;
}
