#include "console/fatal.h"

// To be built.
