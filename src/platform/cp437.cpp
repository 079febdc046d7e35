#include "platform/cp437.h"

// To be built.
