#pragma once

// glibc 2.36's <sys/pidfd.h> lacks the C linkage block; fixed in 2.37.
extern "C" {
#include <sys/pidfd.h>
}
