#include "console/console.h"

// To be built.
