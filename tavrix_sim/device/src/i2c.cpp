/*
 * Opens a bus on the process's bench; null gives -1.
 */
#include <libtavrix/grund.h>

#include "process_bench.h"

int i2c_open(const char* device) {
    return device ? tavrix_sim::process_bench().open_bus(device) : -1;
}
