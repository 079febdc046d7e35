#include "console/text_to_number.h"

// To be built.
