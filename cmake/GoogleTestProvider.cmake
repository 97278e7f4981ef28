# googletest comes from the distribution: the installed package on the host.
find_package(GTest 1.11.0 REQUIRED)
