#include "console/number_format.h"

// To be built.
